#!/usr/bin/env bash
# Runs a semihosting image on pendravine-sim --semihosting and on QEMU's mps2-an386 (a
# Cortex-M4 board with code at 0 and SRAM at 0x20000000) and checks that both print the same
# and exit with the same status. QEMU writes SYS_WRITEC/SYS_WRITE0 to its stderr where the
# simulator uses stdout, so the two streams are compared merged, in the order written.
#
#   scripts/semihosting-qemu.sh [IMAGE] [SIMULATOR]
set -euo pipefail

image=${1:-build/host/tests/semihosting/hello.elf}
simulator=${2:-build/host/sim/pendravine-sim}
[[ -f $image ]] || { echo "semihosting-qemu: no image at $image (build the host preset first)" >&2; exit 2; }
scripts/ensure-packages.sh qemu-system-arm

run() {
  local status=0
  "$@" >"$out" 2>&1 || status=$?
  echo "$status"
}
out=$(mktemp)
trap 'rm -f "$out" "$out.sim"' EXIT

sim_status=$(run "$simulator" "$image" --semihosting --until 10s --output /dev/null)
mv "$out" "$out.sim"
qemu_status=$(run timeout 30 qemu-system-arm -M mps2-an386 -semihosting-config enable=on,target=native \
  -nographic -monitor none -serial none -kernel "$image")

echo "pendravine-sim --semihosting: exit status $sim_status"
echo "qemu-system-arm -M mps2-an386: exit status $qemu_status"
if [[ $sim_status != "$qemu_status" ]] || ! diff -u --label pendravine-sim "$out.sim" --label qemu "$out"; then
  echo "semihosting-qemu: the two runs differ" >&2
  exit 1
fi
echo "same output ($(wc -l <"$out") lines) and the same exit status"
