#!/usr/bin/env bash
# gdb-multiarch in this terminal, attached to a GDB server on localhost: the simulator
# (`sim`, held at reset until gdb continues) or OpenOCD on the board (`board`). The same gdb
# commands work on both. The server runs in a session of its own, so that Ctrl-C in gdb
# interrupts the target rather than killing the server; it ends when gdb does.
#
#   scripts/debug-session.sh sim|board ELF [PORT] [SIMULATOR] [BOARD_CFG]
#
# PENDRAVINE_SIM_ARGS adds options to the simulator's (make debug REPLAY=FILE: --replay).
set -euo pipefail

mode=${1:?sim or board}
elf=${2:?firmware ELF}
port=${3:-3333}
simulator=${4:-build/host/sim/pendravine-sim}
board_cfg=${5:-$(dirname "$0")/openocd-board.cfg}
log=$(dirname "$elf")/debug-server.log

[[ -f $elf ]] || { echo "debug-session: no image at $elf (build it first)" >&2; exit 2; }

case $mode in
  sim)
    uart=$(dirname "$elf")/debug-uart0.txt
    echo "UART0 output goes to $uart (watch it with: tail -f $uart)"
    # Paced to the wall clock as the board is; the keyboard is gdb's. A replay runs to its end
    # unpaced first (it could be hours of the clock), and gdb takes it from there.
    pace=--realtime
    [[ " ${PENDRAVINE_SIM_ARGS:-} " == *" --replay "* ]] && pace=
    # shellcheck disable=SC2086  # the added options are words
    setsid "$simulator" "$elf" --gdb "$port" --gdb-wait $pace --output "$uart" ${PENDRAVINE_SIM_ARGS:-} \
      2>"$log" </dev/null &
    ;;
  board)
    setsid openocd -f "$board_cfg" -c "gdb_port $port" 2>"$log" </dev/null &
    ;;
  *)
    echo "debug-session: mode is sim or board, not '$mode'" >&2
    exit 2
    ;;
esac
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT

# Both servers say when their port listens; a probing connection would halt the target.
for _ in $(seq 100); do
  grep -qi "listening on .*$port" "$log" && break
  if ! kill -0 $server 2>/dev/null; then
    cat "$log" >&2
    wait $server || exit $?
    exit 1
  fi
  sleep 0.1
done
grep -qi "listening on .*$port" "$log" || { cat "$log" >&2; exit 1; }

gdb-multiarch -q -ex "target remote :$port" "$elf"
