#!/usr/bin/env bash
# The bash completion offers what each word of the tools' command lines may
# be: commands, the service's name, the registry key and the settings'
# names, the four and the opt-in ones.
#
#   tests/completion_test.sh SOURCE_FOLDER
#
# Exit status 0 when every case completes as expected, 1 with the failures
# on standard error.
set -uo pipefail

completion=$1/completions/zeltrano.bash
failed=0
# Each case: the function, the words typed (the last one being completed),
# and the offers expected, separated by '|'.
cases=(
  '_zeltrano_sc|zeltrano-sc st|start|stop'
  '_zeltrano_sc|zeltrano-sc --h|--help'
  '_zeltrano_sc|zeltrano-sc start Z|Zeltrano'
  "_zeltrano_reg|zeltrano-reg add HKLM /v \"N|\"NMEA Talkers\"|\"NMEA Checksum\""
  "_zeltrano_reg|zeltrano-reg query HKLM /v \"Ch|\"Chrony Socket\""
  "_zeltrano_reg|zeltrano-reg query HKLM /v \"T|\"Time Sync\""
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$entry"
  function=${fields[0]} typed=${fields[1]}
  expected=("${fields[@]:2}")
  said=$(bash -c '
    source "$1"; function=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$function"
    printf "%s\n" "${COMPREPLY[@]}"' - "$completion" "$function" $typed)
  if [[ $said != "$(printf '%s\n' "${expected[@]}")" ]]; then
    echo "FAILED: $typed<TAB> offers: $(echo $said); expected: ${expected[*]}" >&2
    failed=1
  fi
done
((failed == 0)) && echo "the completion offers what each word may be (${#cases[@]} cases)"
exit "$failed"
