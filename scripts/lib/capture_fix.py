#!/usr/bin/env python3
"""Whether a location reply is a fix of a receiver capture.

    capture_fix.py CAPTURE JSON

exits 0 when JSON (zeltrano-client --json) holds a valid position (status 1)
that is one of the fixes ($..RMC with status A, $..GGA with a fix) of the
NMEA capture file CAPTURE, within 1e-6 degrees; 1 otherwise.
"""
import json, sys
reply = json.loads(sys.argv[2])
def degrees(value, hemisphere):
    whole = int(float(value) / 100)
    angle = whole + (float(value) - whole * 100) / 60
    return -angle if hemisphere in "SW" else angle
fixes = set()
for line in open(sys.argv[1], errors="replace"):
    fields = line.strip().split("*")[0].split(",")
    try:
        if fields[0].endswith("RMC") and fields[2] == "A":
            fixes.add((degrees(fields[3], fields[4]), degrees(fields[5], fields[6])))
        elif fields[0].endswith("GGA") and fields[6] not in ("", "0"):
            fixes.add((degrees(fields[2], fields[3]), degrees(fields[4], fields[5])))
    except (IndexError, ValueError):
        pass
ok = reply.get("status") == 1 and any(
    abs(reply["latitude"] - lat) < 1e-6 and abs(reply["longitude"] - lon) < 1e-6 for lat, lon in fixes)
sys.exit(0 if ok else 1)
