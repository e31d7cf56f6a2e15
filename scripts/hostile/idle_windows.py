# Opens N connections to the status window and never sends on them.
# usage: idle_windows.py N
import sys
import time
import windows

target = windows.status_window()
held = []
for _ in range(int(sys.argv[1])):
    try:
        held.append(windows.connect(target))
    except OSError as error:
        print("connect:", error, flush=True)
        break
print("holding", len(held), "idle connections", flush=True)
time.sleep(3600)
