#!/usr/bin/env bash
# The bash completion of flashdesk-cli: each case is the command line typed so
# far and the completions it must offer (and, after '!', one it must not).
# Every command of the program's own --help must be offered.
# Usage: completion_test.sh COMPLETION_SCRIPT FLASHDESK_CLI
set -uo pipefail
script=$1 cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/fw.hex" "$work/OLD.HEX" "$work/notes.txt"

# shellcheck source=/dev/null
source "$script"

complete_line() {  # prints the completions of the line, one a line
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _flashdesk_cli
  printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
check() {  # line, expected words..., optionally !word
  local line=$1
  shift
  local got
  got=$(complete_line "$line")
  for want in "$@"; do
    if [[ $want == !* ]]; then
      grep -qxF -- "${want#!}" <<<"$got" && { echo "FAIL '$line': offers ${want#!}"; failures=$((failures + 1)); }
    else
      grep -qxF -- "$want" <<<"$got" || { echo "FAIL '$line': no $want in [${got//$'\n'/ }]"; failures=$((failures + 1)); }
    fi
  done
}

check "flashdesk-cli " info erase write verify run read check image ports save station '!--port'
check "flashdesk-cli --" --port --baud --simulate --trace --json --quiet --read-wait --help
check "flashdesk-cli --port " COM1 COM9
check "flashdesk-cli --port CO" COM1 COM5 COM9
check "flashdesk-cli --port $work/s" "$work/sub"
check "flashdesk-cli --baud 1" 1200 19200 115200 '!9600'
check "flashdesk-cli --port COM3 --baud 57600 wr" write '!COM3'
check "flashdesk-cli --simulate write --" --erase --no-erase --help
check "flashdesk-cli read --" --size --keep-blank
check "flashdesk-cli write $work/" "$work/fw.hex" "$work/OLD.HEX" "$work/sub" "!$work/notes.txt"
check "flashdesk-cli verify $work/f" "$work/fw.hex"
check "flashdesk-cli read $work/n" "$work/notes.txt"
check "flashdesk-cli image $work/fw.hex --output $work/n" "$work/notes.txt"
check "flashdesk-cli --port COM2 save --" --map
check "flashdesk-cli --port COM2 save --map CO" COM2
check "flashdesk-cli --port COM1 station --serial-" --serial-address --serial-format --serial-counter
check "flashdesk-cli station --serial-format u" u32le u32be '!dec'
check "flashdesk-cli station --log $work/n" "$work/notes.txt"
check "flashdesk-cli station --run $work/" "$work/fw.hex" "!$work/notes.txt"
check "flashdesk-cli --port = CO" COM4  # --port=CO, as bash splits it
check "flashdesk-cli --port = COM3 --baud = 57600 wr" write '!COM3' '!57600'  # --port=COM3 --baud=57600

# Every command and option the program knows is offered.
options=$("$cli" --help | sed -n '/^Options:/,/^$/p' | grep -o -- '--[a-z-]*' | sort -u)
offered=$(complete_line "flashdesk-cli --")
for option in $options; do
  grep -qxF -- "$option" <<<"$offered" || { echo "FAIL: option $option is not completed"; failures=$((failures + 1)); }
done
commands=$("$cli" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[[ -n $commands ]] || { echo "FAIL: no commands in $cli --help"; failures=$((failures + 1)); }
offered=$(complete_line "flashdesk-cli ")
for command in $commands; do
  grep -qxF "$command" <<<"$offered" || { echo "FAIL: command $command is not completed"; failures=$((failures + 1)); }
done

[[ $failures -eq 0 ]] && echo "completion: all cases pass"
exit $((failures > 0))
