# N threads send location requests to the status window without pause,
# each naming as the client a window of ours that never takes a message.
# usage: starve_window.py N
import sys
import threading
import time
import windows

target = windows.status_window()
handle, keep = windows.listener(1)


def sender():
    while True:
        try:
            connection = windows.connect(target)
            connection.send(windows.header(windows.GPS_REQUEST, target, handle))
            connection.settimeout(30)
            connection.recv(16)
            connection.close()
        except OSError:
            time.sleep(0.01)


count = int(sys.argv[1])
for _ in range(count):
    threading.Thread(target=sender, daemon=True).start()
print(count, "senders naming window", handle, flush=True)
time.sleep(3600)
