# bash completion for brevant-cli: commands, options, the serial ports that
# `brevant-cli list` shows for --port, and files for FILE.

_brevant_cli_ports() {
  local ports
  # list prints "name<TAB>device path[<TAB>usb details...]" per port, and a
  # stable name on a line of its own after a tab; the name, the path and the
  # stable name are offered, once each.
  ports=$(brevant-cli list 2>/dev/null | cut -f1,2 | tr '\t' '\n' | sort -u)
  mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$1")
}

_brevant_cli_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_brevant_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # "--port=VALUE": bash splits the word at the '='.
  if [[ $cur == = ]]; then
    cur=""
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The command is the first word that is not an option.
  local cmd="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -* | =) ;;
      *)
        cmd=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  if [[ -z $cmd ]]; then
    mapfile -t COMPREPLY < <(compgen -W "list info flash station leave-dfu records report dashboard --help --version -V" -- "$cur")
    return
  fi

  case $prev in
    -p | --port)
      _brevant_cli_ports "$cur"
      return
      ;;
    --read-interval | --connect-timeout | --wait | --retries)
      # A number of milliseconds, of seconds, or of attempts.
      return
      ;;
    --expect | --stamp | --station | --lot | --operator)
      # A pattern, ADDRESS:FORMAT, or a name.
      return
      ;;
    --by)
      mapfile -t COMPREPLY < <(compgen -W "hour station port lot" -- "$cur")
      return
      ;;
    --progress)
      mapfile -t COMPREPLY < <(compgen -W "auto bar lines none" -- "$cur")
      return
      ;;
    --records | --since | --lot | --serial | --image | --first-serial | --last-serial | --listen | --shift | --retire)
      # A records URL (sqlite:PATH, postgresql://...), a time, an id, a number,
      # an address.
      return
      ;;
    --log | --serial-file)
      _brevant_cli_files "$cur"
      return
      ;;
  esac

  local options
  case $cmd in
    list) options="--json --help" ;;
    info) options="--json --raw --base --help" ;;
    flash)
      options="--port --json --quiet --verbose --progress --connect-timeout --stay-in-dfu
               --read-interval --wait --log --raw --base --expect --stamp --serial-file
               --stamp-over --station --lot --operator --records --recipe --help"
      ;;
    station)
      options="--port --json --quiet --verbose --connect-timeout --log --raw --base --expect --stamp
               --serial-file --stamp-over --station --lot --operator --retries --recipe
               --records --help"
      ;;
    leave-dfu) options="--port --json --quiet --verbose --connect-timeout --help" ;;
    records)
      if [[ $cur != -* ]] && ((COMP_CWORD == i + 1)); then
        mapfile -t COMPREPLY < <(compgen -W "init sync" -- "$cur")
        return
      fi
      # The pool's bounds are records init's; records alone and sync take none.
      options="--help"
      [[ ${COMP_WORDS[i + 1]} == init ]] && options="--first-serial --last-serial --help"
      ;;
    report) options="--records --by --local --since --lot --serial --image --json --csv --help" ;;
    dashboard) options="--records --listen --lot --shift --retire --help" ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $cmd == info || $cmd == flash || $cmd == station ]]; then
    _brevant_cli_files "$cur"
  fi
}

complete -F _brevant_cli brevant-cli
