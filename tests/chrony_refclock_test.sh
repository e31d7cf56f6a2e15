#!/usr/bin/env bash
# The service as a time source of a real chronyd. A private chronyd, only
# ever started as "chronyd -x" (it never touches the clock), with its own
# configuration, pid file, command socket and SOCK reference clock in a
# temporary folder, no NTP port and no servers, takes the samples of the
# service ("Time Sync" 0, "Chrony Socket" that reference clock, its state in
# a ZELTRANO_ROOT of its own, run as the system account "daemon" that owns
# its runtime folder, as the Debian package's service runs as _zeltrano, with the
# reference clock's socket handed to it as README.md shows), whose receiver
# is a pseudo-terminal:
#   1. sentences with the current time: chronyc shows the source selected,
#      with samples;
#   2. a capture from 2001: the service refuses its dates, notes that on its
#      output, and chronyc shows no sample from the source.
# Both views of chronyc are printed.
#
#   tests/chrony_refclock_test.sh BIN_FOLDER SOURCE_FOLDER
#
# Exit status 0 when everything holds, 77 (skipped) without chronyd and
# chronyc or without root (chronyd refuses to start otherwise), 1 with the
# first fault on standard error.
set -euo pipefail

bin=$(cd "$1" && pwd)
source_folder=$(cd "$2" && pwd)
chronyd=$(PATH=$PATH:/usr/sbin:/sbin command -v chronyd || true)
chronyc=$(command -v chronyc || true)
if [[ -z $chronyd || -z $chronyc ]]; then
  echo "SKIPPED: chrony is not installed (scripts/install-deps installs it)"
  exit 77
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: chronyd starts only as root"
  exit 77
fi

work=$(mktemp -d /tmp/zeltrano-chrony-XXXXXX)
chmod 0711 "$work"
chrony=$work/chrony
mkdir -m 0700 "$chrony"
# chronyd wants its own folder for itself; the reference clock's socket lies
# where the service's account reaches it.
ref=$work/ref
mkdir -m 0711 "$ref"
export ZELTRANO_ROOT=$work/root
mkdir "$ZELTRANO_ROOT"
account=daemon
mkdir "$ZELTRANO_ROOT/run" "$ZELTRANO_ROOT/services"
chown "$account:" "$ZELTRANO_ROOT/run" "$ZELTRANO_ROOT/services"
key='HKLM\SYSTEM\CurrentControlSet\Services\Zeltrano\Parameters'
port=7

chronyd_pid=
replay_pid=
cleanup() {
  if [[ -n $replay_pid ]]; then kill "$replay_pid" 2>/dev/null || true; wait "$replay_pid" 2>/dev/null || true; fi
  "$bin/zeltrano-sc" stop Zeltrano >/dev/null 2>&1 || true
  "$bin/zeltrano" -remove >/dev/null 2>&1 || true
  if [[ -n $chronyd_pid ]]; then kill "$chronyd_pid" 2>/dev/null || true; wait "$chronyd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for log in "$chrony/chronyd.log" "$ZELTRANO_ROOT/services/Zeltrano.out"; do
    [[ -f $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

cat >"$chrony/chrony.conf" <<EOF
pidfile $chrony/chronyd.pid
driftfile $chrony/chrony.drift
dumpdir $chrony
ntsdumpdir $chrony
bindcmdaddress $chrony/chronyd.sock
cmdport 0
port 0
refclock SOCK $ref/gps.sock refid GPS poll 0 filter 2
EOF

# A fresh chronyd, never without -x, as root (-u root: no other account
# needs to reach the temporary folder).
start_chronyd() {
  rm -f "$ref/gps.sock" "$chrony/chronyd.sock" "$chrony/chronyd.pid"
  "$chronyd" -x -d -u root -f "$chrony/chrony.conf" >"$chrony/chronyd.log" 2>&1 &
  chronyd_pid=$!
  for _ in $(seq 100); do
    if [[ -S $ref/gps.sock && -S $chrony/chronyd.sock ]]; then
      chown "$account" "$ref/gps.sock"
      return 0
    fi
    kill -0 "$chronyd_pid" 2>/dev/null || fail "chronyd ended at its start"
    sleep 0.1
  done
  fail "chronyd made no sockets"
}
stop_chronyd() {
  kill "$chronyd_pid"
  wait "$chronyd_pid" || true
  chronyd_pid=
}
chronyc_view() { "$chronyc" -h "$chrony/chronyd.sock" "$@"; }

start_service() {
  "$bin/zeltrano-sc" start Zeltrano >/dev/null || fail "the service did not start"
}
stop_service() {
  "$bin/zeltrano-sc" stop Zeltrano >/dev/null || fail "the service did not stop"
}
fix_count() {
  local json
  json=$("$bin/zeltrano-client" --json 2>/dev/null) || { echo 0; return; }
  [[ $json =~ \"fixCount\":([0-9]+) ]] && echo "${BASH_REMATCH[1]}" || echo 0
}
stop_replay() {
  kill "$replay_pid"
  wait "$replay_pid" || true
  replay_pid=
}

"$bin/zeltrano" -install >/dev/null 2>&1 || fail "zeltrano -install failed"
"$bin/zeltrano-reg" add "$key" /v "COM Port" /d "$port" /f >/dev/null
"$bin/zeltrano-reg" add "$key" /v "Time Sync" /d 0 /f >/dev/null
"$bin/zeltrano-reg" add "$key" /v "Chrony Socket" /d "$ref/gps.sock" /f >/dev/null

wait_for_link() {
  for _ in $(seq 100); do
    [[ -e $ZELTRANO_ROOT/dosdevices/com$port ]] && return 0
    sleep 0.1
  done
  fail "zeltrano-replay made no COM$port"
}

# --- 1. A receiver with the current time: an RMC and a GGA at the top of
# each second for the next two minutes, at 4800 baud, from a second that
# is still to come when the capture is written.
start_chronyd
write_capture_of_now() {
  python3 - "$work/now.nmea" <<'PY'
import functools, sys, time
first = int(time.time()) + 2
with open(sys.argv[1], "w") as out:
    for t in range(first, first + 120):
        hms = time.strftime("%H%M%S", time.gmtime(t))
        dmy = time.strftime("%d%m%y", time.gmtime(t))
        for body in (f"GPRMC,{hms}.00,A,4807.038,N,01131.000,E,000.0,084.4,{dmy},003.1,W",
                     f"GPGGA,{hms}.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"):
            out.write("$%s*%02X\n" % (body, functools.reduce(lambda a, c: a ^ ord(c), body, 0)))
print(first)
PY
}
for _ in 1 2 3; do
  first=$(write_capture_of_now)
  (($(date +%s) < first)) && break
done
(($(date +%s) < first)) || fail "the capture of the current time came too late three times"

# The first burst leaves at the top of its second, as a receiver's does;
# the service opens the port once it is there.
while (($(date +%s) < first)); do sleep 0.01; done
"$bin/zeltrano-replay" --port "$port" --baud 4800 "$work/now.nmea" >"$work/replay-now.out" 2>&1 &
replay_pid=$!
wait_for_link
start_service

# Selected, with a few samples to show.
gps_samples() { chronyc_view sourcestats | awk '$1 == "GPS" { print $2 }'; }
selected=0
for _ in $(seq 90); do
  sleep 1
  if chronyc_view sources | grep -q '^#\* GPS ' && (($(gps_samples) >= 8)); then selected=1; break; fi
done
echo "== chronyc with the service's receiver at the current time"
chronyc_view sources
chronyc_view sourcestats
((selected)) || fail "chronyd did not select the service's source with 8 samples"
if grep -q "no sample" "$ZELTRANO_ROOT/services/Zeltrano.out"; then
  fail "the service refused the current time"
fi
stop_replay
stop_service
stop_chronyd

# --- 2. A capture from 2001 (6 June 2001): no sample reaches chronyd.
start_chronyd
"$bin/zeltrano-replay" --port "$port" --loop "$source_folder/testdata/nmea/garmin48.log" \
  >"$work/replay-2001.out" 2>&1 &
replay_pid=$!
wait_for_link
start_service
refused="no sample from the receiver's date 2001-06-06"
noted=0
for _ in $(seq 30); do
  if grep -q "$refused" "$ZELTRANO_ROOT/services/Zeltrano.out"; then noted=1; break; fi
  sleep 1
done
((noted)) || fail "the service did not note the refused date"
# Several more seconds of fixes, each one a sample chronyd would have seen.
fixes=$(fix_count)
for _ in $(seq 30); do
  (($(fix_count) >= fixes + 6)) && break
  sleep 1
done
(($(fix_count) >= fixes + 6)) || fail "the receiver gave no further fixes"
echo "== chronyc with the service's receiver playing a capture from 2001"
chronyc_view sources
chronyc_view sourcestats
echo "== the service's output"
cat "$ZELTRANO_ROOT/services/Zeltrano.out"
chronyc_view sources | grep -Eq '^#. GPS +0 +0 +0 +- ' || fail "chronyd has seen samples from the 2001 capture"
samples=$(gps_samples)
((samples == 0)) || fail "chronyd holds $samples samples from the 2001 capture"
[[ $(grep -c "no sample" "$ZELTRANO_ROOT/services/Zeltrano.out") -eq 1 ]] ||
  fail "the refusal was noted more than once in one opening"
stop_replay
stop_service
stop_chronyd
echo "PASSED"
