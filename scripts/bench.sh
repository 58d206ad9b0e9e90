#!/usr/bin/env bash
# The simulator's speed: loops of four kinds of code (an instruction mix, loads alone, stores
# alone, calls and returns) in pendravine-sim, on the bare engine (with no hooks; with an
# empty block hook: the floor of any simulator that has one; with SRAM mapped where the engine
# would put it rather than where the simulator does) and in QEMU, and the clock
# image over a whole game and ten hours, each plain, with --vcd, --profile and --coverage; then what gdb's
# reverse execution keeps and costs. Runs are interleaved so that all see the same machine load;
# figures are medians, CPU time beside wall time.
# Usage: scripts/bench.sh [RUNS [BASELINE]]   (from the repository, after the host build)
# BASELINE: another build's pendravine-sim, run interleaved on the clock image for a ratio.
set -euo pipefail

runs=${1:-5}
baseline=${2:-}
build=build/host
sim=$build/sim/pendravine-sim
images=$build/sim/bench
raw=$images/pendravine-raw-unicorn
firmware=build/firmware/firmware/pendravine.elf
game=tests/scenarios/whole_game.yaml
# kind=passes of the long image, as sim/bench/CMakeLists.txt builds them
loops=(instruction_mix=50000000 load_loop=100000 store_loop=20000 call_loop=100000000)

command -v qemu-system-arm >/dev/null || scripts/ensure-packages.sh qemu-system-arm
[ -x /usr/bin/time ] || scripts/ensure-packages.sh time
for file in "$sim" "$raw" "$firmware" "$game"; do
  [ -e "$file" ] || { echo "bench: $file is missing; build first (make build)" >&2; exit 2; }
done

# The images leave through a semihosting exit; without semihosting the simulator parks them in
# their fault handler at the same instruction, which ends the run just as well.
sim_flags=(--stats --output /dev/null)
if "$sim" --help 2>&1 | grep -q -- --semihosting; then sim_flags+=(--semihosting); fi
qemu=(qemu-system-arm -M mps2-an386 -icount shift=0 -nographic -semihosting-config enable=on,target=native)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

calc() { awk "BEGIN { printf \"%.9g\", $1 }"; }
measured() {  # command... → "wall cpu" seconds of the whole process on stdout
  /usr/bin/time -f '%e %U %S' -o "$scratch/time" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %.9g\n", $1, $2 + $3 }' "$scratch/time"
}
raw_measured() {  # image [flag] → "wall cpu" of the bare engine's run alone, as it times itself
  "$raw" ${2:+"$2"} "${1%.elf}.bin" | awk '/^wall time/ { w = $3 } /^cpu time/ { c = $3 } END { print w, c }'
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
median() { summary | awk '{ print $1 }'; }
list() { printf '%s\n' "$@"; }

loop_kind() {  # kind passes
  local kind=$1 long=$images/$1_$2.elf short=$images/$1_1.elf
  local long_stats short_stats instructions
  long_stats=$("$sim" "$long" "${sim_flags[@]}" 2>&1 || true)
  short_stats=$("$sim" "$short" "${sim_flags[@]}" 2>&1 || true)
  instructions=$(( $(stat_of instructions "$long_stats") - $(stat_of instructions "$short_stats") ))
  local sim_cpu=() sim_wall=() raw_cpu=() raw_wall=() qemu_cpu=() qemu_wall=() to_raw=() to_qemu=()
  local hooked_cpu=() floor=() to_hooked=() placed=()
  local run a b
  for ((run = 1; run <= runs; ++run)); do
    read -r a b < <(measured "$sim" "$long" "${sim_flags[@]}")
    read -r c d < <(measured "$sim" "$short" "${sim_flags[@]}")
    sim_wall+=("$(calc "$instructions / ($a - $c) / 1e6")") sim_cpu+=("$(calc "$instructions / ($b - $d) / 1e6")")
    read -r a b < <(raw_measured "$long")
    read -r c d < <(raw_measured "$short")
    raw_wall+=("$(calc "$instructions / ($a - $c) / 1e6")") raw_cpu+=("$(calc "$instructions / ($b - $d) / 1e6")")
    read -r a b < <(raw_measured "$long" --empty-block-hook)
    read -r c d < <(raw_measured "$short" --empty-block-hook)
    hooked_cpu+=("$(calc "$instructions / ($b - $d) / 1e6")")
    floor+=("$(calc "${hooked_cpu[-1]} / ${raw_cpu[-1]}")") to_hooked+=("$(calc "${sim_cpu[-1]} / ${hooked_cpu[-1]}")")
    read -r a b < <(raw_measured "$long" --sram-after-flash)
    read -r c d < <(raw_measured "$short" --sram-after-flash)
    placed+=("$(calc "${raw_cpu[-1]} / ($instructions / ($b - $d) / 1e6)")")
    read -r a b < <(measured "${qemu[@]}" -kernel "$long")
    read -r c d < <(measured "${qemu[@]}" -kernel "$short")
    qemu_wall+=("$(calc "$instructions / ($a - $c) / 1e6")") qemu_cpu+=("$(calc "$instructions / ($b - $d) / 1e6")")
    to_raw+=("$(calc "${sim_cpu[-1]} / ${raw_cpu[-1]}")") to_qemu+=("$(calc "${sim_cpu[-1]} / ${qemu_cpu[-1]}")")
  done
  printf '%-16s %6.0f M  %8.1f %8.1f  %8.1f %8.1f  %8.1f %8.1f  %6.2f %6.2f\n' "$kind" "$(calc "$instructions / 1e6")" \
    "$(list "${sim_cpu[@]}" | median)" "$(list "${sim_wall[@]}" | median)" \
    "$(list "${raw_cpu[@]}" | median)" "$(list "${raw_wall[@]}" | median)" \
    "$(list "${qemu_cpu[@]}" | median)" "$(list "${qemu_wall[@]}" | median)" \
    "$(list "${to_raw[@]}" | median)" "$(list "${to_qemu[@]}" | median)"
  echo "  pendravine-sim / bare engine, CPU time: $(list "${to_raw[@]}" | summary)"
  echo "  bare engine with an empty block hook / without: $(list "${floor[@]}" | summary);" \
       "pendravine-sim / it: $(list "${to_hooked[@]}" | summary)"
  echo "  bare engine with SRAM placed apart from code / after flash, where the engine puts it: $(list "${placed[@]}" | summary)"
}

echo "== loops: each the long image less the 1-pass one (start-up and exit cancel); M instructions/s =="
echo "engine: $(stat_of engine "$("$sim" "$images/load_loop_1.elf" "${sim_flags[@]}" 2>&1 || true)");" \
     "$(qemu-system-arm --version | head -1)"
echo "                               pendravine-sim       bare engine      QEMU -icount 0    sim/engine sim/QEMU"
echo "kind             instructions  CPU     wall       CPU     wall       CPU     wall       (CPU time)"
for loop in "${loops[@]}"; do loop_kind "${loop%=*}" "${loop#*=}"; done

# The clock image: skipped delay and polling passes count as retired instructions.
clock_runs=("2000 s game (whole_game)|--scenario $game" "10 h run|--until 36000s")
# An older baseline may not know the budget steps at the game's end (they only check what was
# measured): both builds then run the game without them, for the same work on each side.
baseline_game=$scratch/game_without_budgets.yaml
grep -v -E '^ *- expect-(cycles|latency|masked):' "$game" >"$baseline_game"
baseline_args() {  # simulator arguments... → the same, with the game the baseline can run
  local arg
  for arg in "$@"; do
    if [ "$arg" = "$game" ] && ! "$baseline" "$firmware" --scenario "$game" --output /dev/null >/dev/null 2>&1; then
      echo "$baseline_game"
    else
      echo "$arg"
    fi
  done
}
# The baseline's figures, and whether both builds sent the same bytes and retired the same
# instructions on the same run.
baseline_report() {  # simulator arguments...
  local ours theirs
  [ "${*}" != "${args[*]}" ] && echo "  baseline: both builds run the game without its budget steps, which $baseline does not know"
  if ! "$baseline" "$firmware" "$@" --output "$scratch/base.out" >/dev/null 2>&1; then
    echo "  baseline: $baseline cannot run this (an option or scenario step it does not know?)"
    return
  fi
  ours=$("$sim" "$firmware" "$@" --stats --output "$scratch/this.out" 2>&1 | sed -n 's/^instructions *//p')
  theirs=$("$baseline" "$firmware" "$@" --stats --output /dev/null 2>&1 | sed -n 's/^instructions *//p')
  echo "  baseline CPU $(list "${base_cpu[@]}" | summary); baseline / this build: $(list "${speedup[@]}" | summary)"
  echo "  UART0 bytes $(cmp -s "$scratch/base.out" "$scratch/this.out" && echo the same || echo DIFFERENT)" \
       "($(wc -c <"$scratch/this.out") bytes); instructions: this build $ours, baseline $theirs"
}
clock_measure() {  # simulator arguments... → "wall cpu" of a run writing UART0 to nowhere
  local program=$1
  shift
  measured "$program" "$firmware" "$@" --output /dev/null
}
echo
echo "== the clock image: wall and CPU seconds, the ratios with --vcd, --profile and --coverage to without in the same pass =="
for entry in "${clock_runs[@]}"; do
  label=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  stats=$("$sim" "$firmware" "${args[@]}" --stats --output /dev/null 2>&1 || true)
  virtual=$(stat_of "virtual time" "$stats" | awk '{ print $1 }')
  plain_wall=() plain_cpu=() vcd_wall=() vcd_cpu=() ratio=() base_cpu=() speedup=() profile_ratio=() coverage_ratio=()
  [ -n "$baseline" ] && mapfile -t base_args < <(baseline_args "${args[@]}")
  for ((run = 1; run <= runs; ++run)); do
    read -r a b < <(clock_measure "$sim" "${args[@]}")
    read -r c d < <(clock_measure "$sim" "${args[@]}" --vcd "$scratch/run.vcd")
    rm -f "$scratch/run.vcd"
    plain_wall+=("$a") plain_cpu+=("$b") vcd_wall+=("$c") vcd_cpu+=("$d") ratio+=("$(calc "$d / $b")")
    read -r c d < <(clock_measure "$sim" "${args[@]}" --profile "$scratch/run.callgrind")
    profile_ratio+=("$(calc "$d / $b")")
    read -r c d < <(clock_measure "$sim" "${args[@]}" --coverage "$scratch/run.info")
    coverage_ratio+=("$(calc "$d / $b")")
    rm -f "$scratch/run.callgrind" "$scratch/run.info"
    if [ -n "$baseline" ]; then
      read -r a b < <(clock_measure "$sim" "${base_args[@]}")
      read -r a c < <(clock_measure "$baseline" "${base_args[@]}")
      base_cpu+=("$c") speedup+=("$(calc "$c / $b")")
    fi
  done
  cpu=$(list "${plain_cpu[@]}" | median)
  echo "$label: $(stat_of instructions "$stats") instructions, $virtual s virtual" \
       "$(stat_of "engine runs" "$stats" | sed 's/^/, engine runs /')"
  echo "  plain   CPU $(list "${plain_cpu[@]}" | summary)  wall $(list "${plain_wall[@]}" | median) s" \
       " $(calc "$virtual / $cpu" | awk '{ printf "%.0f", $1 }') x real time per CPU second"
  echo "  --vcd   CPU $(list "${vcd_cpu[@]}" | summary)  wall $(list "${vcd_wall[@]}" | median) s"
  echo "  --vcd / plain, CPU time: $(list "${ratio[@]}" | summary)"
  echo "  --profile / plain, CPU time: $(list "${profile_ratio[@]}" | summary)"
  echo "  --coverage / plain, CPU time: $(list "${coverage_ratio[@]}" | summary)"
  if [ -n "$baseline" ]; then baseline_report "${base_args[@]}"; fi
done
echo
echo "== reverse execution in gdb: the kept past of the default --history on the clock image, and its moves =="
"$images/pendravine-history-cost" "$firmware"
echo "load while measuring: $(uptime | sed 's/.*load average/load average/')"
