#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (FUZZ_SECONDS, default 60) from the seed
# corpus in fuzz/corpus. New inputs go to build/fuzz/corpus, never into the repository; a crash leaves
# its input in build/fuzz/artifacts and fails the script.
#
# fuzz_scan_file reads diffractometer files in-process, and the reading library crashes or loops on some
# of them. It runs in libFuzzer's fork mode, which keeps going after such an input; each one is then
# replayed through the program, which reads every file in a process of its own: the program must end with
# a message (status 0 or 1), and the fault must lie in the library (xylib, libxml2), not in Tarnix's code.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/artifacts
for target in instrument_file:instrument pattern_file:pattern whole_run:run lines:lines plain_columns:plain; do
  name="${target%%:*}"
  seeds="fuzz/corpus/${target##*:}"
  work="build/fuzz/corpus/${name}"
  mkdir -p "$work"
  echo "== fuzzing ${name} for ${seconds} s"
  "build/fuzz/fuzz/fuzz_${name}" "$work" "$seeds" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=20 -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 2>&1 | tail -n 12
  test "${PIPESTATUS[0]}" -eq 0
done

echo "== fuzzing scan_file for ${seconds} s (fork mode; the library's faults are replayed below)"
work=build/fuzz/corpus/scan_file
faults=build/fuzz/artifacts/scan_file
rm -rf "$faults"
mkdir -p "$work" "$faults"
# xylib leaks the data set of a file it fails to read, as the tests' leak check knows.
LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt" \
  build/fuzz/fuzz/fuzz_scan_file "$work" fuzz/corpus/scan -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
  -ignore_ooms=1 -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=5 -artifact_prefix="$faults/" \
  >build/fuzz/scan_file.log 2>&1 || true
tail -n 3 build/fuzz/scan_file.log

# The names fuzz_scan_file gives an input by its first byte.
names=(scan.xy scan.xrdml scan.raw scan.vms scan.csv scan.uxd scan.dat scan.cpi)
replay=$(mktemp -d)
trap 'rm -rf "$replay"' EXIT
checked=0
for input in $(ls "$faults" | head -n 50); do
  test -s "$faults/$input" || continue
  selector=$(od -An -tu1 -N1 "$faults/$input" | tr -d ' ')
  file="$replay/${names[$((selector % ${#names[@]}))]}"
  tail -c +2 "$faults/$input" >"$file"
  status=0
  (cd "$replay" && timeout 300 "$OLDPWD/build/fuzz/tarnix" --anode Cu "$(basename "$file")") \
    >"$replay/out" 2>"$replay/err" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "the program did not contain $faults/$input (status $status):"
    cat "$replay/err"
    exit 1
  fi
  # Where the fault lies: the first frame of the reading library or of Tarnix in the in-process report.
  frame=$( (timeout 60 build/fuzz/fuzz/fuzz_scan_file -timeout=5 "$faults/$input" 2>&1 || true) |
    grep -E '^ *#[0-9]+ ' | grep -m 1 -E 'xylib::|xml[A-Z]|libxml2|tarnix::' || true)
  case "$frame" in
    *tarnix::*)
      echo "a fault of Tarnix's own code in $faults/$input: $frame"
      exit 1
      ;;
  esac
  rm -f "$replay"/*.tarnix.xye
  checked=$((checked + 1))
done
echo "scan_file: $checked inputs that fault the reading library, each contained by the program"
