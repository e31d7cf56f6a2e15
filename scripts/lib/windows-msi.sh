# Sourced by scripts/package-windows and scripts/test-windows-msi: builds
# the Windows Installer package of the programs in build-windows/bin/ from
# packaging/windows/zeltrano.wxs with wixl, then adds with msibuild (of
# msitools) what wixl cannot write.
#
#   WindowsMsi VERSION OUTPUT
#
# VERSION is the product's version (a.b or a.b.c). The package replaces an
# installed one of a lower or the same version (a major upgrade; the same
# version for a rebuild) and refuses to replace a higher one.

WindowsMsi() {
  local version=$1 output=$2
  local source_dir
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # wixl takes the files' paths relative to the folder it runs in.
  (cd "$source_dir/build-windows" &&
    wixl --arch x64 -D Version="$version" -D BinDir=bin \
      -D ReadmeFile=../packaging/windows/README.txt \
      -o "$output" ../packaging/windows/zeltrano.wxs) || return 1

  local rows=() name
  local remove_file="INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`)"
  # At removal, from the folder that LOGDIR names: the logs the service
  # writes beside its program, and the lock files .<log>.lock that a writer
  # may keep beside them; from DATAFILESDIR: the status window's picture,
  # what the service writes into %ProgramData%\Zeltrano (named: Wine's
  # msiexec takes no wild cards there). The package sets both properties
  # unless the logs are kept (KEEPLOGS).
  for name in zltr_in.log zltr_stat.log zltr_wm.log; do
    rows+=("$remove_file VALUES ('Log_${name%.log}', 'Logs', '$name', 'LOGDIR', 2)")
    rows+=("$remove_file VALUES ('Lock_${name%.log}', 'Logs', '.$name.lock', 'LOGDIR', 2)")
  done
  rows+=("$remove_file VALUES ('StatusPicture', 'Data', 'status-window.png', 'DATAFILESDIR', 2)")
  # The service's quoted ImagePath is REG_EXPAND_SZ ("#%"), as the service
  # manager writes it; wixl writes a leading "#" as "##".
  rows+=("UPDATE \`Registry\` SET \`Value\` = '#%\"[INSTALLDIR]zeltrano.exe\"' WHERE \`Name\` = 'ImagePath'")
  # The same version replaces a rebuild of it (VersionMax inclusive, 512):
  # wixl's row takes lower versions only. Attributes is part of the row's
  # key, so the row is written anew.
  rows+=("DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'")
  rows+=("INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`)
          VALUES ('{B7029B25-E24E-46AE-9CAB-1026938E8B2F}', '$version', 513, 'WIX_UPGRADE_DETECTED')")
  local row
  for row in "${rows[@]}"; do
    msibuild "$output" -q "$row" || { echo "msibuild refused: $row" >&2; return 1; }
  done
}
