# fish completion for brevant-cli: commands, options, the serial ports that
# `brevant-cli list` shows for --port, and files for FILE.

# list prints "name<TAB>device path[<TAB>usb details...]" per port, and a
# stable name on a line of its own after a tab; the name, the path and the
# stable name are offered, once each.
function __brevant_cli_ports
    brevant-cli list 2>/dev/null | string split --allow-empty --fields 1,2 \t | string match -v '' | sort -u
end

set -l commands list info flash station leave-dfu records report dashboard
complete -c brevant-cli -f

# Before a command.
set -l top "not __fish_seen_subcommand_from $commands"
complete -c brevant-cli -n $top -a list -d 'List the serial ports'
complete -c brevant-cli -n $top -a info -d 'Show what a firmware file holds'
complete -c brevant-cli -n $top -a flash -d 'Flash a firmware file into the device on a port'
complete -c brevant-cli -n $top -a station -d 'Flash board after board as they are plugged in'
complete -c brevant-cli -n $top -a leave-dfu -d "Switch the device's DFU mode off"
complete -c brevant-cli -n $top -a records -d 'Make, upgrade or catch up a records store'
complete -c brevant-cli -n $top -a report -d 'Show the yield and failures a records store holds'
complete -c brevant-cli -n $top -a dashboard -d "Serve the line's live page from a records store"
complete -c brevant-cli -n $top -s V -l version -d 'Print the version and exit'
complete -c brevant-cli -s h -l help -d 'Print the help and exit'

# The options of each command.
function __brevant_cli_option -a commands
    complete -c brevant-cli -n "__fish_seen_subcommand_from $commands" $argv[2..-1]
end
__brevant_cli_option 'info flash station' -F -d 'Firmware file (.bin, .hex)'
__brevant_cli_option 'flash station leave-dfu' -s p -l port -x -a '(__brevant_cli_ports)' -d 'Serial port'
__brevant_cli_option 'list info flash station leave-dfu' -l json -d 'Print JSON'
__brevant_cli_option 'info flash station' -l raw -d 'Take FILE as a raw image, byte for byte'
__brevant_cli_option 'info flash station' -l base -x -d 'Where APROM begins in the file'
__brevant_cli_option 'flash station leave-dfu' -s q -l quiet -d 'Print only errors'
__brevant_cli_option 'flash station leave-dfu' -s v -l verbose -d 'Print diagnostic traces'
__brevant_cli_option 'flash station leave-dfu' -l connect-timeout -x -d 'Milliseconds for the DFU switch'
__brevant_cli_option flash -l stay-in-dfu -d 'Leave the device in DFU mode'
__brevant_cli_option flash -l progress -x -a 'auto bar lines none' -d 'How the progress is shown'
__brevant_cli_option flash -l read-interval -x -d 'Read the port every MS milliseconds, 0 to 200'
__brevant_cli_option flash -l wait -x -d 'Seconds to wait for the port, 0 to 86400'
__brevant_cli_option 'flash station' -l log -r -F -d 'Append one JSON line per board to FILE'
__brevant_cli_option 'flash station' -l expect -x -d 'Pattern the execute text must match'
__brevant_cli_option 'flash station' -l stamp -x -d 'Serial number at ADDRESS:FORMAT'
__brevant_cli_option 'flash station' -l serial-file -r -F -d 'File holding the next serial number'
__brevant_cli_option 'flash station' -l stamp-over -d 'Let --stamp write over bytes that are not blank'
__brevant_cli_option 'flash station' -l recipe -r -d 'Take the image and the production options from a recipe'
__brevant_cli_option 'flash station' -l station -x -d 'Station name in every record'
__brevant_cli_option 'flash station' -l lot -x -d 'Production lot in every record'
__brevant_cli_option 'flash station' -l operator -x -d 'Operator name in every record'
__brevant_cli_option station -l retries -x -d 'More attempts at a board after exit 6, 7 or 8, 0 to 5'
__brevant_cli_option 'flash station' -l records -x -d 'Keep every record in the store at URL'
__brevant_cli_option records -a 'init sync' -d 'Make or upgrade the store; send the spool'
# The pool's bounds are records init's.
complete -c brevant-cli -n "__fish_seen_subcommand_from records; and __fish_seen_subcommand_from init" -l first-serial -x -d "The pool's first number"
complete -c brevant-cli -n "__fish_seen_subcommand_from records; and __fish_seen_subcommand_from init" -l last-serial -x -d "The pool's last number"
__brevant_cli_option report -l records -x -d 'The records store'
__brevant_cli_option report -l by -x -a 'hour station port lot' -d 'Group by'
__brevant_cli_option report -l local -d 'Hours in local time'
__brevant_cli_option report -l since -x -d 'ISO 8601 time or a span such as 24h'
__brevant_cli_option report -l lot -x -d 'Only this lot'
__brevant_cli_option report -l serial -x -d "One unit's history"
__brevant_cli_option report -l image -x -d 'The units that got this image (SHA-256)'
__brevant_cli_option report -l json -d 'Print JSON'
__brevant_cli_option report -l csv -d 'Print comma-separated values'
__brevant_cli_option dashboard -l records -x -d 'The records store'
__brevant_cli_option dashboard -l listen -x -d 'Listen on ADDRESS:PORT (default 127.0.0.1:8080)'
__brevant_cli_option dashboard -l lot -x -d 'The totals of this lot'
__brevant_cli_option dashboard -l shift -x -d 'The totals of the last HOURS hours, 1 to 24'
__brevant_cli_option dashboard -l retire -x -d 'A station silent for HOURS hours leaves the page'
functions -e __brevant_cli_option
