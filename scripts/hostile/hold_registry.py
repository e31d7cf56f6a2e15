# A reader that holds up the registry as far as it can: on every file of
# the registry it may open (the database, its journal and the readers'
# copy) it keeps a read transaction open and a read lock on every byte.
import fcntl
import os
import sqlite3
import sys
import time

database = sys.argv[1]
held = []
keep = []
for path in (database, database + ".readers", database + "-journal"):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError as error:
        held.append("%s: %s" % (os.path.basename(path), error.strerror))
        continue
    keep.append(fd)
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        locked = "locked"
    except OSError as error:
        locked = "not locked (%s)" % error.strerror
    transaction = ""
    if not path.endswith("-journal"):
        try:
            connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True, isolation_level=None)
            connection.execute("BEGIN")
            connection.execute("SELECT count(*) FROM sqlite_schema").fetchall()
            keep.append(connection)
            transaction = ", read transaction open"
        except sqlite3.Error as error:
            transaction = ", no transaction (%s)" % error
    held.append("%s: %s%s" % (os.path.basename(path), locked, transaction))
print("holding " + "; ".join(held), flush=True)
while True:
    time.sleep(60)
