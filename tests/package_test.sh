#!/usr/bin/env bash
# Builds the Debian package from a build folder (or takes the one named by
# ZELTRANO_PACKAGE), unpacks it with dpkg-deb -x into a temporary folder,
# checks its files and runs the unpacked programs there.
#
#   tests/package_test.sh BUILD_FOLDER VERSION
#
# Exit status 0 when everything holds, 77 (skipped) without dpkg-deb or
# cpack, 1 with the first fault on standard error.
set -euo pipefail

build=$1
version=$2
for tool in dpkg-deb cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/zeltrano-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

package=${ZELTRANO_PACKAGE:-}
if [[ -z $package ]]; then
  (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
  package=$work/cpack/zeltrano_${version}_$(dpkg --print-architecture).deb
fi
[[ -f $package ]] || fail "no package $package"

# No maintainer script: installing starts nothing.
dpkg-deb -e "$package" "$work/control"
for script in preinst postinst prerm postrm; do
  [[ ! -e $work/control/$script ]] || fail "the package has a $script script"
done
grep -q '^Depends: .*libc6' "$work/control/control" ||
  fail "the dependencies do not come from the linked libraries: $(cat "$work/control/control")"

root=$work/root
dpkg-deb -x "$package" "$root"

expected=(
  var/lib/zeltrano/bin/zeltrano var/lib/zeltrano/bin/zeltrano-sc var/lib/zeltrano/bin/zeltrano-reg
  var/lib/zeltrano/bin/zeltrano-client var/lib/zeltrano/bin/zeltrano-replay
  var/lib/zeltrano/bin/zeltrano-gui.so
  usr/sbin/zeltrano usr/sbin/zeltrano-sc usr/sbin/zeltrano-reg
  usr/bin/zeltrano-client usr/bin/zeltrano-replay
  usr/share/man/man8/zeltrano.8 usr/share/man/man8/zeltrano-sc.8 usr/share/man/man8/zeltrano-reg.8
  usr/share/man/man1/zeltrano-client.1 usr/share/man/man1/zeltrano-replay.1
  usr/share/bash-completion/completions/zeltrano usr/share/bash-completion/completions/zeltrano-sc
  usr/share/bash-completion/completions/zeltrano-reg usr/share/bash-completion/completions/zeltrano-client
  usr/share/bash-completion/completions/zeltrano-replay
  usr/include/zeltrano/location_record.h usr/share/pkgconfig/zeltrano.pc
  usr/lib/udev/rules.d/60-zeltrano-gps.rules usr/lib/systemd/system/zeltrano-replug.service
)
for file in "${expected[@]}"; do
  [[ -e $root/$file ]] || fail "the package lacks /$file"
done
for program in zeltrano zeltrano-sc zeltrano-reg zeltrano-client zeltrano-replay; do
  [[ -x $root/var/lib/zeltrano/bin/$program && ! -L $root/var/lib/zeltrano/bin/$program ]] ||
    fail "/var/lib/zeltrano/bin/$program is not a program"
done
# Everything the programs write beside themselves lands below /var: the
# programs below /usr are links only.
while IFS= read -r file; do
  fail "/${file#"$root"/} is a program below /usr"
done < <(find "$root/usr" -type f -perm -u+x)

export ZELTRANO_ROOT=$work/machine QT_QPA_PLATFORM=offscreen
mkdir -p "$ZELTRANO_ROOT"
help=$("$root/usr/sbin/zeltrano" -help) || fail "zeltrano -help ended with status $?"
[[ $help == "Usage: <Action>"* && $help == *"-REMOVE:"*"Uninstalls the Zeltrano Service"* ]] ||
  fail "zeltrano -help printed: $help"
for tool in usr/sbin/zeltrano-sc usr/sbin/zeltrano-reg usr/bin/zeltrano-client usr/bin/zeltrano-replay; do
  name=${tool##*/}
  said=$("$root/$tool" --version) || fail "$name --version ended with status $?"
  [[ $said == "$name $version" ]] || fail "$name --version printed: $said"
done

# The completions load and know the service's name.
said=$(bash -c 'source "$1"; COMP_WORDS=(zeltrano-sc start Z); COMP_CWORD=2
                _zeltrano_sc; echo "${COMPREPLY[*]}"' - "$root/usr/share/bash-completion/completions/zeltrano-sc")
[[ $said == Zeltrano ]] || fail "zeltrano-sc start Z<TAB> completes to: $said"
echo "package $package: files, links, -help and --version hold"
