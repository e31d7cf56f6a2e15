#!/usr/bin/env bash
# Renders every manual page with groff, failing on any warning, reads each
# with man -l, and checks that every option a tool's usage names is in its
# page.
#
#   tests/manual_pages_test.sh SOURCE_FOLDER PROGRAM_FOLDER
#
# Exit status 0 when everything holds, 77 (skipped) without groff or man,
# 1 with the faults on standard error.
set -uo pipefail

source=$1
programs=$2
for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done

faults=0
fail() { echo "FAILED: $*" >&2; faults=$((faults + 1)); }

pages=(zeltrano.8 zeltrano-sc.8 zeltrano-reg.8 zeltrano-client.1 zeltrano-replay.1)
for page in "${pages[@]}"; do
  file=$source/man/$page
  [[ -f $file ]] || { fail "no page $page"; continue; }
  warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1)
  [[ -z $warnings ]] || fail "$page: $warnings"
  text=$(MANWIDTH=80 man -l "$file" 2>&1) || fail "man -l $page ended with status $?"
  name=${page%.*}
  for heading in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$heading" <<<"$text" || fail "$page has no $heading"
  done
  grep -q "^ *$name - " <<<"$text" || fail "$page does not name $name"
done

# The options each tool's usage lists; zeltrano-sc shows its usage for a
# word it does not know.
usage() {
  case $1 in
    zeltrano-sc) "$programs/$1" 2>&1 ;;
    *) "$programs/$1" --help 2>&1 ;;
  esac
}
for tool in zeltrano-sc zeltrano-reg zeltrano-client zeltrano-replay; do
  page=$(ls "$source"/man/"$tool".[18])
  words=$(usage "$tool" | grep -o -- '--[a-z]\+' | sort -u)
  [[ $tool == zeltrano-sc ]] || [[ -n $words ]] || fail "$tool --help lists no option"
  for word in $words --version; do
    grep -q -- "${word//-/\\\\-}" "$page" || fail "$page does not mention $word"
  done
done
sc_usage=$(usage zeltrano-sc)
for command in query start stop pause continue interrogate control delete; do
  grep -q "^  $command " <<<"$sc_usage" || fail "zeltrano-sc's usage lacks $command"
  grep -q "^\.BI\? $command\b" "$source/man/zeltrano-sc.8" || fail "zeltrano-sc.8 does not explain $command"
done
for word in HELP EDIT INSTALL REMOVE; do
  grep -q -- "^\.B \\\\-${word,,}$" "$source/man/zeltrano.8" || fail "zeltrano.8 does not explain -${word,,}"
done

((faults == 0)) || exit 1
echo "${#pages[@]} manual pages render without warnings and name every option"
