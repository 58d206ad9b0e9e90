#!/usr/bin/env bash
# The simulator's speed: an instruction-mix loop in pendravine-sim and in QEMU, runs interleaved
# so that both see the same machine load, and the clock image over a whole game and ten hours.
# Usage: scripts/bench.sh [RUNS]   (from the repository, after the host build)
set -euo pipefail

runs=${1:-5}
build=build/host
sim=$build/sim/pendravine-sim
long=$build/sim/bench/instruction_mix_50000000.elf
short=$build/sim/bench/instruction_mix_1.elf
raw=$build/sim/bench/pendravine-raw-unicorn
firmware=build/firmware/firmware/pendravine.elf
game=tests/scenarios/whole_game.yaml

command -v qemu-system-arm >/dev/null || scripts/ensure-packages.sh qemu-system-arm
for file in "$sim" "$long" "$short" "$raw" "${long%.elf}.bin" "$firmware" "$game"; do
  [ -e "$file" ] || { echo "bench: $file is missing; build first (make build)" >&2; exit 2; }
done

# The image leaves through a semihosting exit; without semihosting the simulator parks it in
# its fault handler at the same instruction, which ends the run just as well.
sim_flags=(--stats --output /dev/null)
if "$sim" --help 2>&1 | grep -q -- --semihosting; then sim_flags+=(--semihosting); fi
qemu=(qemu-system-arm -M mps2-an386 -icount shift=0 -nographic -semihosting-config enable=on,target=native)

seconds_now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.9g\", $1 }"; }
elapsed() {  # command... → wall seconds on stdout
  local start end
  start=$(seconds_now)
  "$@" >/dev/null 2>&1 || true
  end=$(seconds_now)
  calc "$end - $start"
}
stat_of() {  # name stats-text
  sed -n "s/^$1 *//p" <<<"$2" | head -1
}
# Median, lowest and highest of the numbers on stdin.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4g (%.4g to %.4g, %d runs)", m, v[1], v[NR], NR }'
}

long_stats=$("$sim" "$long" "${sim_flags[@]}" 2>&1 || true)
short_stats=$("$sim" "$short" "${sim_flags[@]}" 2>&1 || true)
instructions=$(( $(stat_of instructions "$long_stats") - $(stat_of instructions "$short_stats") ))

echo "== instruction mix: ALU, shifts, a load and a store over 16 SRAM words, 50 M passes =="
echo "engine: $(stat_of engine "$long_stats"); $(qemu-system-arm --version | head -1)"
echo "loop alone: $instructions instructions (the 50 M-pass image less the 1-pass one; same code on both)"
raw_time() {  # image → the bare engine's own timing of its run
  "$raw" "${1%.elf}.bin" | sed -n 's/^wall time *\([0-9.]*\) s/\1/p'
}
sim_rates=() qemu_rates=() raw_rates=() ratios=() overheads=()
for ((run = 1; run <= runs; ++run)); do
  sim_time=$(calc "$(elapsed "$sim" "$long" "${sim_flags[@]}") - $(elapsed "$sim" "$short" "${sim_flags[@]}")")
  qemu_time=$(calc "$(elapsed "${qemu[@]}" -kernel "$long") - $(elapsed "${qemu[@]}" -kernel "$short")")
  sim_rate=$(calc "$instructions / $sim_time")
  qemu_rate=$(calc "$instructions / $qemu_time")
  raw_rate=$(calc "$instructions / ($(raw_time "$long") - $(raw_time "$short"))")
  sim_rates+=("$sim_rate") qemu_rates+=("$qemu_rate") raw_rates+=("$raw_rate")
  ratios+=("$(calc "$qemu_rate / $sim_rate")")
  overheads+=("$(calc "($raw_rate / $sim_rate - 1) * 100")")
done
to_millions() { awk '{ print $1 / 1e6 }'; }
echo "pendravine-sim  M instructions/s: $(printf '%s\n' "${sim_rates[@]}" | to_millions | summary)"
echo "QEMU -icount 0  M instructions/s: $(printf '%s\n' "${qemu_rates[@]}" | to_millions | summary)"
echo "bare Unicorn     M instructions/s: $(printf '%s\n' "${raw_rates[@]}" | to_millions | summary)"
echo "QEMU / pendravine-sim:            $(printf '%s\n' "${ratios[@]}" | summary)"
echo "pendravine-sim's cost over bare Unicorn, %: $(printf '%s\n' "${overheads[@]}" | summary)"

clock_run() {  # label, then the simulator's arguments
  local label=$1
  shift
  local stats virtual wall
  stats=$("$sim" "$firmware" "$@" --stats --output /dev/null 2>&1 || true)
  virtual=$(stat_of "virtual time" "$stats" | awk '{ print $1 }')
  wall=$(stat_of "wall time" "$stats" | awk '{ print $1 }')
  printf '%-26s wall %7.3f s  %6.0f x real time  %8.0f M instructions retired per wall second  peak %s\n' \
    "$label" "$wall" "$(calc "$virtual / $wall")" "$(calc "$(stat_of instructions "$stats") / $wall / 1e6")" \
    "$(stat_of "peak memory" "$stats")"
}
echo
echo "== the clock image (skipped delay and polling passes count as retired) =="
clock_run "2000 s game (whole_game)" --scenario "$game"
clock_run "10 h run" --until 36000s
echo "load while measuring: $(uptime | sed 's/.*load average/load average/')"
