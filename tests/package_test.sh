#!/usr/bin/env bash
# The Debian packages: built by scripts/package (or taken from the folder
# named by ZELTRANO_PACKAGES), checked by lintian (errors and warnings fail),
# their file lists and dependencies checked, and the maintainer scripts of
# `zeltrano` run against a temporary root (DPKG_ROOT) with stand-ins for
# zeltrano-sc and systemd's tools on PATH, through install, upgrade of a
# running service, removal and purge, and installed, removed and purged by
# dpkg --root on a root of its own. Nothing of this machine's /usr, /etc
# or /var is touched.
#
#   tests/package_test.sh SOURCE_FOLDER
#
# Exit status 0 when everything holds, 77 (skipped) without dpkg-buildpackage
# or lintian, 1 with the first fault on standard error.
set -euo pipefail

source=$(cd "$1" && pwd)
for tool in dpkg-buildpackage dpkg-deb lintian dh; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps package installs it)"
    exit 77
  fi
done
fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/zeltrano-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

packages=${ZELTRANO_PACKAGES:-}
if [[ -z $packages ]]; then
  "$source/scripts/package" >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "scripts/package"; }
  packages=$source/build/debian
fi
arch=$(dpkg --print-architecture)
version=$(cd "$source" && dpkg-parsechangelog -S Version)
deb() { echo "$packages/${1}_${version}_${2:-$arch}.deb"; }
for package in zeltrano zeltrano-gui "zeltrano-dev all"; do
  read -r name architecture <<<"$package"
  [[ -f $(deb "$name" "$architecture") ]] || fail "no package $(deb "$name" "$architecture")"
done
ls "$packages"/zeltrano-dbgsym_*.deb "$packages"/zeltrano-gui-dbgsym_*.deb >/dev/null 2>&1 ||
  ls "$packages"/zeltrano-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no -dbgsym packages in $packages"

# lintian, Debian's default profile: no error, no warning.
lintian --fail-on error,warning --display-info "$packages"/*.deb >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian found errors or warnings"; }
# The one info tag that stays: the replug unit has no init.d script, since
# udev starts it only where systemd runs.
infos=$(grep '^I:' "$work/lintian.txt" | grep -v 'package-supports-alternative-init-but-no-init.d-script' || true)
[[ -z $infos ]] || fail "lintian has new infos: $infos"
echo "lintian: no errors or warnings; infos: $(grep -c '^I:' "$work/lintian.txt" || true)"

# The file lists.
list() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
main=$(list "$(deb zeltrano)")
gui=$(list "$(deb zeltrano-gui)")
dev=$(list "$(deb zeltrano-dev all)")
expected_main=(/usr/sbin/zeltrano /usr/sbin/zeltrano-sc /usr/sbin/zeltrano-reg /usr/bin/zeltrano-client
               /usr/bin/zeltrano-replay /usr/share/man/man8/zeltrano.8.gz /usr/share/man/man8/zeltrano-sc.8.gz
               /usr/share/man/man8/zeltrano-reg.8.gz /usr/share/man/man1/zeltrano-client.1.gz
               /usr/share/man/man1/zeltrano-replay.1.gz /usr/share/doc/zeltrano/copyright
               /usr/share/doc/zeltrano/changelog.gz /usr/share/bash-completion/completions/zeltrano-sc
               /lib/udev/rules.d/60-zeltrano-gps.rules /lib/systemd/system/zeltrano-replug.service
               /etc/logrotate.d/zeltrano)
for file in "${expected_main[@]}"; do
  grep -qx "$file" <<<"$main" || fail "zeltrano lacks $file: $main"
done
grep -qx /usr/lib/zeltrano/zeltrano-gui.so <<<"$gui" || fail "zeltrano-gui lacks the module: $gui"
grep -qx /usr/include/zeltrano/location_record.h <<<"$dev" || fail "zeltrano-dev lacks the header: $dev"
grep -qx /usr/share/pkgconfig/zeltrano.pc <<<"$dev" || fail "zeltrano-dev lacks zeltrano.pc: $dev"
for name in zeltrano zeltrano-gui "zeltrano-dev all"; do
  read -r package architecture <<<"$name"
  if list "$(deb "$package" "$architecture")" | grep -q '^/var/.'; then
    fail "$package owns files below /var: $(list "$(deb "$package" "$architecture")" | grep '^/var/.')"
  fi
done
if grep -q '\.so$' <<<"$main"; then fail "zeltrano holds a module: $(grep '\.so$' <<<"$main")"; fi
depends=$(dpkg-deb -f "$(deb zeltrano)" Depends)
[[ $depends == *libc6* ]] || fail "zeltrano's dependencies are not the linked libraries': $depends"
[[ $depends != *qt* && $depends != *Qt* ]] || fail "zeltrano depends on Qt: $depends"
[[ $(dpkg-deb -f "$(deb zeltrano)" Suggests) == *chrony* ]] || fail "zeltrano does not suggest chrony"
[[ $(dpkg-deb -f "$(deb zeltrano-gui)" Depends) == *libqt6widgets6* ]] || fail "zeltrano-gui lacks Qt"
# Stripped, hardened programs.
dpkg-deb -x "$(deb zeltrano)" "$work/unpacked"
for program in "$work"/unpacked/usr/sbin/* "$work"/unpacked/usr/bin/*; do
  if readelf -S "$program" | grep -q '\.debug_info'; then fail "$program is not stripped"; fi
  readelf -d "$program" | grep -q 'BIND_NOW' || fail "$program is not linked with bindnow"
done
echo "file lists, dependencies and programs hold"

# The maintainer scripts, against a temporary root.
dpkg-deb -e "$(deb zeltrano)" "$work/control"
root=$work/root stand=$work/stand
export DPKG_ROOT=$root CALLS=$work/calls
mkdir -p "$root/usr/sbin" "$stand"
: >"$CALLS"
# zeltrano-sc: the state of each service in $DPKG_ROOT/state/<name>, every
# call noted; a started service runs the programs of the "version" file.
cat >"$root/usr/sbin/zeltrano-sc" <<'STAND'
#!/bin/sh
echo "zeltrano-sc $*" >>"$CALLS"
state="$DPKG_ROOT/state/$2"
case "$1" in
  query) ;;
  stop) echo STOPPED >"$state" ;;
  start) echo "RUNNING $(cat "$DPKG_ROOT/version")" >"$state" ;;
  *) exit 2 ;;
esac
printf 'STATE : %s\n' "$(cat "$state" 2>/dev/null || echo STOPPED)"
STAND
chmod 755 "$root/usr/sbin/zeltrano-sc"
for tool in systemctl deb-systemd-invoke deb-systemd-helper systemd-sysusers systemd-tmpfiles; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$stand/$tool"
  chmod 755 "$stand/$tool"
done
export PATH=$stand:$PATH
run() { (cd "$root" && "$work/control/$1" "${@:2}") >>"$work/scripts.log" 2>&1 || fail "$* failed: $(cat "$work/scripts.log")"; }
called() { grep -qx "$1" "$CALLS"; }

# Install: nothing starts; the service account and its folders are made.
echo 1.3 >"$root/version"
run postinst configure
if grep -q ' start\| restart' "$CALLS"; then fail "installing started something: $(cat "$CALLS")"; fi
called "systemd-sysusers --root=$root zeltrano.conf" || fail "installing made no account: $(cat "$CALLS")"
called "systemd-tmpfiles --root=$root --create zeltrano.conf" || fail "installing made no folders: $(cat "$CALLS")"

# A service installed (its unit as `zeltrano -install` writes it) and
# running on version 1.2, with state and logs.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/run/zeltrano/services" \
         "$root/var/lib/zeltrano/services" "$root/var/log/zeltrano" "$root/state"
printf '[Service]\nExecStart="/usr/sbin/zeltrano-sc" start "Zeltrano" --foreground\n' \
  >"$root/etc/systemd/system/Zeltrano.service"
ln -s ../Zeltrano.service "$root/etc/systemd/system/multi-user.target.wants/Zeltrano.service"
printf '[Service]\nExecStart=/usr/sbin/other\n' >"$root/etc/systemd/system/other.service"
touch "$root/run/zeltrano/services/Zeltrano.process" "$root/var/lib/zeltrano/registry.db" \
      "$root/var/log/zeltrano/zltr_wm.log"
echo "RUNNING 1.2" >"$root/state/Zeltrano"

# Upgrade: the running service runs again, on the new programs.
: >"$CALLS"
run prerm upgrade 1.3
run postinst configure 1.2
[[ $(cat "$root/state/Zeltrano") == "RUNNING 1.3" ]] ||
  fail "after the upgrade the service is '$(cat "$root/state/Zeltrano")': $(cat "$CALLS")"
# The unit written before services ran as the service account runs as it.
grep -qx 'User=_zeltrano' "$root/etc/systemd/system/Zeltrano.service" &&
  grep -qx 'AmbientCapabilities=CAP_SYS_TIME CAP_SYS_NICE' "$root/etc/systemd/system/Zeltrano.service" ||
  fail "the upgrade left the unit as root's: $(cat "$root/etc/systemd/system/Zeltrano.service")"
grep -q '^User=' "$root/etc/systemd/system/other.service" && fail "the upgrade changed another program's unit"

# Removal: the service stops, its unit goes, its state stays.
: >"$CALLS"
run prerm remove
called "zeltrano-sc stop Zeltrano" || fail "removal did not stop the service: $(cat "$CALLS")"
[[ $(cat "$root/state/Zeltrano") == STOPPED ]] || fail "the service still runs after removal"
rm "$root/usr/sbin/zeltrano-sc"
run postrm remove
[[ ! -e $root/etc/systemd/system/Zeltrano.service && ! -L $root/etc/systemd/system/multi-user.target.wants/Zeltrano.service ]] ||
  fail "removal left the unit of the service"
[[ -e $root/etc/systemd/system/other.service ]] || fail "removal took another program's unit"
[[ -e $root/var/lib/zeltrano/registry.db && -e $root/var/log/zeltrano/zltr_wm.log ]] ||
  fail "removal took the state or the logs"

# Purge: state, logs and runtime folder go.
run postrm purge
for folder in var/lib/zeltrano var/log/zeltrano run/zeltrano; do
  [[ ! -e $root/$folder ]] || fail "purge left /$folder"
done
echo "maintainer scripts: install starts nothing, upgrade restarts, remove stops and takes the unit, purge cleans"

# The same with dpkg itself on a root of the test's own: what install,
# removal and purge leave. The scripts run outside it (DPKG_ROOT), so no
# program of the packages runs at all.
# systemd's own sysusers and tmpfiles make the account and its folders in
# that root.
unset DPKG_ROOT
rm "$stand/systemd-sysusers" "$stand/systemd-tmpfiles"
droot=$work/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/etc" "$droot/run"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
in_root() { dpkg --root="$droot" --force-depends --force-script-chrootless "$@" >>"$work/dpkg.log" 2>&1 ||
              fail "dpkg $*: $(cat "$work/dpkg.log")"; }
# The account database stays after a purge, as Debian keeps system accounts.
files() { (cd "$droot" && find . -path ./var/lib/dpkg -prune -o -regex '\./etc/\(g?shadow-?\|\.pwd\.lock\)' -prune \
             -o -regex '\./etc/\(passwd\|group\)-?' -prune -o \( -type f -o -type l \) -print | sort); }
in_root -i "$(deb zeltrano)" "$(deb zeltrano-gui)" "$(deb zeltrano-dev all)"
[[ -x $droot/usr/sbin/zeltrano && -f $droot/usr/lib/zeltrano/zeltrano-gui.so ]] || fail "dpkg installed: $(files)"
account=$(grep '^_zeltrano:' "$droot/etc/passwd" || true)
[[ -n $account ]] || fail "dpkg -i made no account _zeltrano: $(cat "$droot/etc/passwd" 2>/dev/null)"
uid=$(cut -d: -f3 <<<"$account")
grep -q '^dialout:.*[:,]_zeltrano\(,\|$\)' "$droot/etc/group" || fail "_zeltrano is not in dialout: $(cat "$droot/etc/group")"
for folder in var/lib/zeltrano/services var/log/zeltrano run/zeltrano; do
  [[ -d $droot/$folder && $(stat -c %u "$droot/$folder") == "$uid" ]] || fail "/$folder is not _zeltrano's"
done
[[ $(stat -c %u "$droot/var/lib/zeltrano") == 0 ]] || fail "/var/lib/zeltrano is not root's"
[[ -z $(find "$droot/var" "$droot/run" -mindepth 1 -not -path "$droot/var/lib/dpkg*" -not -path "$droot/var/lib" \
          -not -path "$droot/var/lib/zeltrano" -not -path "$droot/var/lib/zeltrano/services" -not -path "$droot/var/log" \
          -not -path "$droot/var/log/zeltrano" -not -path "$droot/run/zeltrano") ]] ||
  fail "the install made something below /var or /run: $(find "$droot/var" "$droot/run" -mindepth 1)"
mkdir -p "$droot/var/lib/zeltrano" "$droot/var/log/zeltrano" "$droot/run/zeltrano/services" \
         "$droot/etc/systemd/system/multi-user.target.wants"
printf '[Service]\nExecStart="/usr/sbin/zeltrano-sc" start "Zeltrano" --foreground\n' \
  >"$droot/etc/systemd/system/Zeltrano.service"
ln -s ../Zeltrano.service "$droot/etc/systemd/system/multi-user.target.wants/Zeltrano.service"
touch "$droot/var/lib/zeltrano/registry.db" "$droot/var/log/zeltrano/zltr_wm.log"
in_root -r zeltrano-gui zeltrano-dev zeltrano
[[ $(files) == $'./etc/logrotate.d/zeltrano\n./var/lib/zeltrano/registry.db\n./var/log/zeltrano/zltr_wm.log' ]] ||
  fail "after dpkg -r there are: $(files)"
in_root -P zeltrano
[[ -z $(files) && ! -e $droot/var/lib/zeltrano && ! -e $droot/var/log/zeltrano && ! -e $droot/run/zeltrano ]] ||
  fail "after dpkg -P there are: $(files)"
grep -q '^_zeltrano:' "$droot/etc/passwd" || fail "purge took the account"
echo "dpkg --root: install owns nothing below /var and makes the account _zeltrano (uid $uid, in dialout) with its folders (/run/zeltrano, /var/log/zeltrano, /var/lib/zeltrano/services), remove leaves state, logs and the logrotate rule, purge leaves nothing but the account"
