# The window endpoints below <runtime>/windows/ as another process sees them:
# one SOCK_SEQPACKET listener per window, named by its handle, and a class
# marker "<hex of the class name>.<handle>" linking to it.
import os
import socket
import struct

ROOT = os.environ.get("ZELTRANO_ROOT", "")
FOLDER = (ROOT + "/run/windows") if ROOT else "/run/zeltrano/windows"
STATUS_CLASS = "GPS:RaRoridOved?"
MARKER_PREFIX = STATUS_CLASS.encode().hex() + "."
REQUEST, REPLY = 0x4D574C5A, 0x524C575A
GPS_REQUEST = 4858
WM_COPYDATA = 0x4A
RECORD_DATA = 45054
HEADER = "<IIIIQQqQ"


def header(message, target, wparam, lparam=0, posted=False, kind=0, size=0):
    return struct.pack(HEADER, REQUEST, 1 if posted else 0, message, size, target, wparam, lparam, kind)


def connect(handle):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(os.path.join(FOLDER, str(handle)))
    return s


def status_window():
    for name in os.listdir(FOLDER):
        if name.startswith(MARKER_PREFIX):
            return int(name[len(MARKER_PREFIX):])
    raise SystemExit("no status window")


def listener(serial):
    """A window of this process that others can reach: (handle, socket)."""
    handle = (os.getpid() << 10) | serial
    path = os.path.join(FOLDER, str(handle))
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.bind(path)
    os.chmod(path, 0o666)
    s.listen(64)
    return handle, s


def mark_as_status_window(handle):
    """Plants a marker of the status window's class that leads to `handle`."""
    os.symlink(str(handle), os.path.join(FOLDER, MARKER_PREFIX + str(handle)))
