# For SECONDS: takes an exclusive lock on every file of the command pipe's
# folder (and below) that it can open, again and again, so that it holds
# whatever lock the service takes for its pipe when it starts. Says how
# many it holds at first and whenever that changes.
# usage: lock_pipe.py SECONDS
import fcntl
import os
import sys
import time
import pipe

folder = os.path.dirname(pipe.PATH)
end = time.monotonic() + float(sys.argv[1])
held = {}
said = -1
while time.monotonic() < end:
    for top, folders, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            if path in held:
                continue
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                held[path] = fd
            except OSError:
                os.close(fd)
    if len(held) != said:
        said = len(held)
        print(f"holding {said} lock(s) in {folder}", flush=True)
    time.sleep(0.01)
