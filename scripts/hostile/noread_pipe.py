# For SECONDS: connects to the command pipe, writes "GetPosition" again and
# again and never reads; connects anew whenever the service lets go. Says
# when it first got in, and at the end how many connections it made.
# usage: noread_pipe.py SECONDS
import sys
import time
import pipe

end = time.monotonic() + float(sys.argv[1])
connections = 0
while time.monotonic() < end:
    try:
        connection = pipe.connect()
    except OSError:
        time.sleep(0.001)
        continue
    connections += 1
    if connections == 1:
        print("connected, writing and never reading", flush=True)
    try:
        while time.monotonic() < end:
            connection.sendall(b"GetPosition")
            time.sleep(0.05)
    except OSError:
        pass
    connection.close()
print(f"writer that never reads: {connections} connections", flush=True)
