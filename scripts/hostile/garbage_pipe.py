# For SECONDS: writes kilobytes of garbage into the command pipe, as fast as
# it takes them, connecting anew whenever the service lets go. Says when it
# begins, and at the end how much it sent.
# usage: garbage_pipe.py SECONDS
import sys
import time
import pipe

end = time.monotonic() + float(sys.argv[1])
chunk = b"x" * 1024
sent = 0
print("sending garbage", flush=True)
while time.monotonic() < end:
    try:
        connection = pipe.connect()
        while time.monotonic() < end:
            connection.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    connection = None
print(f"garbage sender: {sent / 1e6:.0f} MB sent", flush=True)
