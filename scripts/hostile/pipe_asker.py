# A normal client for SECONDS: each try waits up to 3 s for the pipe (as
# zeltrano-client waits for a busy pipe), asks "GetPosition" and reads the
# whole reply within 2 s. Prints: tries, answers, the longest wait in seconds.
# usage: pipe_asker.py SECONDS
import sys
import time
import pipe

end = time.monotonic() + float(sys.argv[1])
tries = answers = 0
longest = 0.0
while time.monotonic() < end:
    tries += 1
    start = time.monotonic()
    connection = None
    while connection is None and time.monotonic() - start < 3:
        try:
            connection = pipe.connect()
        except OSError:
            time.sleep(0.01)
    if connection is None:
        continue
    try:
        connection.settimeout(2)
        connection.sendall(b"GetPosition")
        got = b""
        while len(got) < pipe.REPLY_SIZE:
            part = connection.recv(pipe.REPLY_SIZE - len(got))
            if not part:
                break
            got += part
        if len(got) == pipe.REPLY_SIZE:
            answers += 1
            longest = max(longest, time.monotonic() - start)
    except OSError:
        pass
    connection.close()
print(tries, answers, f"{longest:.2f}", flush=True)
