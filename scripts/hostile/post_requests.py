# Posts N location requests to the status window, each naming as the
# client a window of ours that never takes a message.
# usage: post_requests.py N
import sys
import time
import windows

target = windows.status_window()
handle, keep = windows.listener(1)
count = int(sys.argv[1])
for _ in range(count):
    connection = windows.connect(target)
    connection.send(windows.header(windows.GPS_REQUEST, target, handle, posted=True))
    connection.close()
print("posted", count, "requests naming window", handle, flush=True)
time.sleep(3600)
