# bash completion for zeltrano, zeltrano-sc, zeltrano-reg, zeltrano-client
# and zeltrano-replay. Installed once under each program's name, so that
# bash-completion loads it for whichever is typed first.

_zeltrano_service() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=($(compgen -W "-help -edit -install -remove" -- "$cur"))
}

_zeltrano_sc() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
    1) COMPREPLY=($(compgen -W "query start stop pause continue interrogate control delete --help --version" -- "$cur")) ;;
    2) COMPREPLY=($(compgen -W "Zeltrano" -- "$cur")) ;;
    3) [[ ${COMP_WORDS[1]} == start ]] && COMPREPLY=($(compgen -W "--foreground" -- "$cur"))
       [[ ${COMP_WORDS[1]} == control ]] && COMPREPLY=($(compgen -W "128" -- "$cur")) ;;
  esac
}

_zeltrano_reg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local key='HKLM\SYSTEM\CurrentControlSet\Services\Zeltrano\Parameters'
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "query add delete --help --version" -- "$cur"))
    return
  fi
  if ((COMP_CWORD == 2)); then
    # The key, quoted so that its backslashes survive the shell.
    [[ "'$key'" == "$cur"* || $key == "$cur"* ]] && COMPREPLY=("'$key'")
    return
  fi
  case $prev in
    /v|-v)
      # The settings' names, the four and the opt-in ones, quoted because of
      # their blanks.
      local name typed=${cur#[\"\']}
      for name in "COM Port" "COM Baud" "Time Sync" "Data Log" \
                  "NMEA Talkers" "NMEA Checksum" "Chrony Socket"; do
        [[ $name == "$typed"* ]] && COMPREPLY+=("\"$name\"")
      done
      return ;;
    /t|-t) COMPREPLY=($(compgen -W "REG_SZ REG_MULTI_SZ REG_DWORD REG_BINARY" -- "$cur")); return ;;
    /d|-d) return ;;
  esac
  case ${COMP_WORDS[1],,} in
    query) COMPREPLY=($(compgen -W "/v /ve" -- "$cur")) ;;
    add) COMPREPLY=($(compgen -W "/v /ve /t /d /f" -- "$cur")) ;;
    delete) COMPREPLY=($(compgen -W "/v /ve /f" -- "$cur")) ;;
  esac
}

_zeltrano_client() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --count|--interval) return ;;
  esac
  COMPREPLY=($(compgen -W "--json --raw --count --interval --window --watch --help --version" -- "$cur"))
}

_zeltrano_replay() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --port|--rate|--baud) return ;;
    --device) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--port --device --rate --baud --loop --help --version" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _zeltrano_service zeltrano
complete -F _zeltrano_sc zeltrano-sc
complete -F _zeltrano_reg zeltrano-reg
complete -F _zeltrano_client zeltrano-client
complete -o filenames -F _zeltrano_replay zeltrano-replay
