# The command pipe as another process sees it: a Unix stream socket.
import os
import socket

ROOT = os.environ.get("ZELTRANO_ROOT", "")
PATH = (ROOT + "/run" if ROOT else "/run/zeltrano") + "/wvqr/Mcdkkuyc_BgAejbiHlmq"
REPLY_SIZE = 88


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(PATH)
    except OSError:
        s.close()
        raise
    return s
