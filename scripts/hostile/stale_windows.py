# Makes N windows marked as the status window, says so, and waits to be
# killed: the entries it leaves name windows of a process that is gone.
# usage: stale_windows.py N
import sys
import time
import windows

kept = []
for serial in range(int(sys.argv[1])):
    handle, server = windows.listener(serial)
    windows.mark_as_status_window(handle)
    kept.append(server)
print("made", len(kept), "marked windows", flush=True)
time.sleep(3600)
