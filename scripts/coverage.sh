#!/usr/bin/env bash
# make coverage: which lines, functions and branches of firmware/ the tests reach, on the
# target (every acceptance scenario on the simulated board, --coverage) and on the host (the
# bench's firmware modules with gcc's coverage), merged into one lcov report. Each record keeps
# its test's name, so the report's details show which tests reach a line, and which only one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sim=build/host/sim/pendravine-sim
elf=build/firmware/firmware/pendravine.elf
out=build/coverage
bench=(console_test buttons_test clock_test console_unbound_test)
lcov_rc=(--rc lcov_branch_coverage=1)

rm -rf "$out"
mkdir -p "$out/target"
for scenario in tests/scenarios/*.yaml; do
  name=$(basename "$scenario" .yaml)
  # A scenario that fails (over_budget does, on purpose) reached what it reached all the same.
  "$sim" "$elf" --scenario "$scenario" --timeout 2200s --output /dev/null \
    --coverage "$out/target/$name.info" --coverage-name "scenario_$name" 2>/dev/null ||
    echo "coverage: scenario $name did not pass; its coverage is kept" >&2
done

cmake --preset host-coverage >/dev/null
cmake --build --preset host-coverage --target "${bench[@]}" >&2
find build/host-coverage -name '*.gcda' -delete
for test in "${bench[@]}"; do build/host-coverage/tests/bench/$test >/dev/null; done
lcov "${lcov_rc[@]}" --quiet --capture --directory build/host-coverage/tests/bench --test-name host_bench \
  --output-file "$out/host.info"

merge=()
for info in "$out"/target/*.info "$out/host.info"; do merge+=(--add-tracefile "$info"); done
lcov "${lcov_rc[@]}" --quiet "${merge[@]}" --output-file "$out/all.info"
lcov "${lcov_rc[@]}" --quiet --extract "$out/all.info" "$root/firmware/*" --output-file "$out/firmware.info"
genhtml "${lcov_rc[@]}" --quiet --branch-coverage --demangle-cpp --show-details --legend \
  --title "firmware/: scenarios on the simulated board and the host bench" -o "$out/html" "$out/firmware.info"
lcov "${lcov_rc[@]}" --summary "$out/firmware.info"
echo "coverage: $out/html/index.html"
