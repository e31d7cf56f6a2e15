# Connects to the command pipe, never writes, and reports when the service
# lets go of the connection (or that it did not within SECONDS).
# usage: idle_pipe.py SECONDS
import sys
import time
import pipe

connection = pipe.connect()
print("connected", flush=True)
start = time.monotonic()
connection.settimeout(float(sys.argv[1]))
try:
    connection.recv(1)
    print(f"let go after {time.monotonic() - start:.1f} s", flush=True)
except TimeoutError:
    print(f"still connected after {sys.argv[1]} s", flush=True)
