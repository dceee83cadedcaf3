# bash completion for tnexport
# Installed as share/bash-completion/completions/tnexport; or: source completions/tnexport.bash

_tnexport() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_CWORD:+${COMP_WORDS[COMP_CWORD-1]}}

  # Everything after the first word that is not an option, or after "--", is ignored.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) return 0 ;;
      -*) ;;
      *)
        case ${COMP_WORDS[i-1]} in
          --check|--home|--config-dir|--settings|--credentials|--username|-u|--password|-p|--out|-o|\
          --base-url|--client-version|--service-id|--concurrency|--ssr-mode|--group|\
          --output-format|--rule-template|--ruleset-dir|--mixed-port|--timeout|--raw|\
          --include|--exclude|--rename|--debug-log) ;;
          *) return 0 ;;
        esac
        ;;
    esac
  done

  case $prev in
    --config-dir|--ruleset-dir|--raw|--home)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    --settings|--credentials)
      COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -S / -- "$cur"))
      compopt -o nospace 2>/dev/null
      return 0 ;;
    --out|-o|--debug-log|--check)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0 ;;
    --ssr-mode)
      COMPREPLY=($(compgen -W 'ss skip' -- "$cur"))
      return 0 ;;
    --group)
      COMPREPLY=($(compgen -W 'select auto' -- "$cur"))
      return 0 ;;
    --output-format)
      COMPREPLY=($(compgen -W 'mrs inline' -- "$cur"))
      return 0 ;;
    --rule-template)
      COMPREPLY=($(compgen -W 'default lite' -- "$cur"))
      return 0 ;;
    --concurrency)
      COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- "$cur"))
      return 0 ;;
    --timeout)
      COMPREPLY=($(compgen -W '10s 30s 60s 2m' -- "$cur"))
      return 0 ;;
    --base-url)
      COMPREPLY=($(compgen -W 'https:// http://' -- "$cur"))
      compopt -o nospace 2>/dev/null
      return 0 ;;
    --username|-u|--password|-p|--client-version|--service-id|--mixed-port|\
    --include|--exclude|--rename)
      return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--headless --check --home --dry-run --list --config-dir
      --settings --credentials --username -u --password -p --out -o --base-url --sub-user
      --client-version --service-id --concurrency --ssr-mode --group --include-direct
      --output-format --rule-template --ruleset-dir --dns --mixed-port --allow-lan --timeout
      --raw --include --exclude --rename --debug-log --no-alt-screen --no-color --version -h --help' -- "$cur"))
  fi
  return 0
}
complete -F _tnexport tnexport
