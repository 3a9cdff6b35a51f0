#!/usr/bin/env bash
# Measures moxlar on large inputs against plain copies of the same bytes:
# each line gives moxlar's time, the copy's time, their ratio, and moxlar's
# peak memory. Builds the release preset first. Not part of the test suite.
#
#   bench/run.sh [MODULES [BYTES]]    default 20000 modules, 100 MB
# MOXLAR_BENCH_PRESET picks another CMake preset than release.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
modules=${1:-20000}
bytes=${2:-100000000}
small=$((modules / 4))          # the object files and the appended library
smallbytes=$((bytes / 4))

preset=${MOXLAR_BENCH_PRESET:-release}
cmake --preset "$preset" -DMOXLAR_BENCH=ON >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target moxlar genlib runtime >/dev/null
bin=$src/build/$preset
moxlar=$bin/moxlar
runtime=$bin/bench/runtime

# A working folder; drive C: is the host root.
work=$(mktemp -d /tmp/moxbenchXXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs a command under runtime, its own output to files; prints "SECONDS KB".
measure() {
  "$runtime" "$@" >"$work/last.out" 2>"$work/last.err" || {
    echo "failed: $*" >&2
    cat "$work/last.err" >&2
    exit 1
  }
  tail -n 1 "$work/last.err"
}

report() {  # name, moxlar "SECONDS KB", copy "SECONDS KB"
  read -r mt mk <<<"$2"
  read -r ct _ <<<"$3"
  awk -v n="$1" -v mt="$mt" -v ct="$ct" -v mk="$mk" 'BEGIN {
    r = ct > 0 ? mt / ct : 0
    printf "%-44s %8.3f s  %8.3f s  %7.2fx  %8d KB\n", n, mt, ct, r, mk }'
}

printf '%-44s %10s  %10s  %8s  %11s\n' "operation" "moxlar" "copy" "ratio" "peak memory"

"$bin/bench/genlib" lib "$modules" "$bytes" BIG.LIB A
"$bin/bench/genlib" lib "$small" "$smallbytes" SMALL.LIB B
mkdir OBJS
"$bin/bench/genlib" objs "$small" "$smallbytes" OBJS C

# Check: the whole library read and verified.
m=$(measure "$moxlar" BIG)
c=$(measure sh -c 'cat BIG.LIB >/dev/null')
report "check $modules modules ($((bytes / 1000000)) MB)" "$m" "$c"

# Extract every module into its own object file.
mkdir EXTRACT
cp BIG.LIB EXTRACT/
names=()
for ((k = 0; k < modules; k++)); do printf -v n '*A%05d' "$k"; names+=("$n"); done
m=$(cd EXTRACT && measure "$moxlar" BIG "${names[@]}")
c=$(measure cp BIG.LIB COPY.LIB)
report "extract all $modules modules" "$m" "$c"
rm -rf EXTRACT COPY.LIB

# Build a library from object files named on the command line.
adds=()
for ((k = 0; k < small; k++)); do printf -v n '+C%05d' "$k"; adds+=("$n"); done
m=$(cd OBJS && echo y | measure "$moxlar" NEW "${adds[@]}")
c=$(measure sh -c 'cat OBJS/*.OBJ > COPY.LIB')
report "build from $small object files" "$m" "$c"
rm -f COPY.LIB

# Delete one module in place (the old library becomes BIG.BAK).
m=$(measure "$moxlar" BIG "-A$(printf '%05d' $((modules / 2)))")
c=$(measure cp BIG.LIB COPY.LIB)
report "delete 1 of $modules modules in place" "$m" "$c"
rm -f COPY.LIB BIG.BAK

# Append a library of $small modules to the big one.
m=$(measure "$moxlar" BIG +SMALL.LIB)
c=$(measure sh -c 'cat BIG.BAK SMALL.LIB > COPY.LIB')
report "append $small modules to $modules" "$m" "$c"

# Write a library near the Microsoft layout's limit (1500 modules of 3
# public names: 6000 dictionary entries) with /MS, against writing the same
# library in its own layout: for this row the second column is the run
# without /MS. Each run is short, so each figure is ten runs in a row, the
# best of five such, the two kinds taking turns so that a change in the
# machine's load meets both.
msmods=1500
"$bin/bench/genlib" lib "$msmods" "$((bytes / modules * msmods))" MS3.LIB D 3
tenruns() { measure sh -c 'for k in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null || exit 1; done' sh "$@"; }
lesser() { awk -v a="${1% *}" -v b="${2% *}" 'BEGIN { exit !(b == "" || a < b) }'; }
m="" c=""
for ((k = 0; k < 5; k++)); do
  t=$(tenruns "$moxlar" MS3 -nothere /MS, nul, MSOUT)
  if lesser "$t" "$m"; then m=$t; fi
  t=$(tenruns "$moxlar" MS3 -nothere, nul, OWNOUT)
  if lesser "$t" "$c"; then c=$t; fi
done
report "write $msmods x 3 names, 10 runs: /MS vs own" "$m" "$c"
