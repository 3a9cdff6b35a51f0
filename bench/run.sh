#!/usr/bin/env bash
# Measures moxlar on large libraries against the plain tools that move the
# same bytes: each line gives moxlar's time, the limit's time, their ratio,
# the ratio it must stay within (the aim is 1.5x where the bound is 2x), and
# moxlar's peak memory. Every figure is
# the median of RUNS runs, moxlar's and the limit's runs taking turns so
# that a change in the machine's load meets both. Then the growth from the
# smaller library to the larger one, operation by operation. Builds the
# release preset first. Not part of the test suite.
#
#   bench/run.sh [RUNS]          default 5: the machine's speed swings,
#                                and a whole run takes a few minutes
#
# MOXLAR_BENCH_SCALES  module counts of the big library (default
#                      "20000 100000"); the appended libraries, the
#                      extraction and the build take a quarter as many;
#                      "none" leaves only the rows of the folder below
# MOXLAR_BENCH_ORDERS  "shuffled ordered" (default): modules in a shuffled
#                      order, as real libraries hold them, or in name order
# MOXLAR_BENCH_MODULE  bytes of one module (default 4200: 84 MB at 20,000)
# MOXLAR_BENCH_PRESET  another CMake preset than release
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
runs=${1:-5}
read -r -a scales <<<"${MOXLAR_BENCH_SCALES:-20000 100000}"
[[ ${scales[*]} == none ]] && scales=()
read -r -a orders <<<"${MOXLAR_BENCH_ORDERS:-shuffled ordered}"
modbytes=${MOXLAR_BENCH_MODULE:-4200}

preset=${MOXLAR_BENCH_PRESET:-release}
cmake --preset "$preset" -DMOXLAR_BENCH=ON >/dev/null
cmake --build --preset "$preset" -j 8 --target moxlar genlib runtime >/dev/null
bin=$src/build/$preset
moxlar=$bin/moxlar
runtime=$bin/bench/runtime
genlib=$bin/bench/genlib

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

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A took peak

# row KEY LABEL BOUND MPREP MRUN LPREP LRUN: runs the functions MPREP and
# MRUN (moxlar) and LPREP and LRUN (the limit) in turns, RUNS times, the
# preparations untimed, and prints the medians.
row() {
  local key=$1 label=$2 bound=$3 mt=() lt=() kb=0 t k
  for ((r = 0; r < runs; r++)); do
    "$4"
    read -r t k <<<"$("$5")"
    mt+=("$t")
    ((k > kb)) && kb=$k
    "$6"
    read -r t k <<<"$("$7")"
    lt+=("$t")
  done
  local m l
  m=$(printf '%s\n' "${mt[@]}" | median)
  l=$(printf '%s\n' "${lt[@]}" | median)
  took[$key]=$m
  took[$key.limit]=$l
  peak[$key]=$kb
  awk -v n="$label" -v s="$scale" -v o="$order" -v m="$m" -v l="$l" -v b="$bound" -v k="$kb" 'BEGIN {
    r = l > 0 ? m / l : 0
    printf "%-34s %7d %-9s %8.4f s %8.4f s %7.2fx %6s %8d KB\n", n, s, o, m, l, r, b, k }'
}

nothing() { :; }

printf '%-34s %7s %-9s %10s %10s %8s %6s %11s\n' \
  "operation (limit)" "modules" "order" "moxlar" "limit" "ratio" "bound" "peak memory"

for scale in "${scales[@]}"; do
  small=$((scale / 4))
  mkdir -p "$work/$scale"
  cd "$work/$scale"
  mkdir OBJS
  "$genlib" objs "$small" "$((small * modbytes))" OBJS D
  for order in "${orders[@]}"; do
    seed=()
    [[ $order == shuffled ]] && seed=(-s 13)
    k="$scale.$order"
    "$genlib" "${seed[@]}" lib "$scale" "$((scale * modbytes))" BIG.LIB A
    "$genlib" "${seed[@]}" lib "$small" "$((small * modbytes))" SMALLA.LIB B
    "$genlib" "${seed[@]}" lib "$small" "$((small * modbytes))" SMALLB.LIB C
    ms=yes
    "$genlib" "${seed[@]}" mslib "$scale" "$((scale * modbytes))" MSBIG.LIB A 2>/dev/null || ms=no

    check() { measure "$moxlar" BIG; }
    catbig() { measure sh -c 'cat BIG.LIB >/dev/null'; }
    row "$k.check" "check (cat)" 2x nothing check nothing catbig

    if [[ $ms == yes ]]; then
      mscheck() { measure "$moxlar" MSBIG; }
      catms() { measure sh -c 'cat MSBIG.LIB >/dev/null'; }
      row "$k.mscheck" "check Microsoft layout (cat)" 2x nothing mscheck nothing catms
    fi

    noreport() { rm -f REPORT.TXT; }
    report() { measure "$moxlar" "BIG(HCNS)," REPORT.TXT; }
    row "$k.report" "report (hcns) (cat)" 2x noreport report nothing catbig

    victim=A$(printf '%05d' $((scale / 2)))
    fresh() { rm -f WORK.LIB WORK.BAK; cp BIG.LIB WORK.LIB; }
    delete() { measure "$moxlar" WORK "-$victim"; }
    nocopy() { rm -f COPY.LIB; }
    cpsync() { measure sh -c 'cp BIG.LIB COPY.LIB && sync COPY.LIB'; }
    row "$k.delete" "delete 1 in place (cp + fsync)" 2x fresh delete nocopy cpsync

    freshsmall() { rm -f WA.LIB WA.BAK; cp SMALLA.LIB WA.LIB; }
    append() { measure "$moxlar" WA +SMALLB.LIB; }
    # An update in place, so durable when it ends: against the same bytes
    # written and flushed.
    catboth() { measure sh -c 'cat SMALLA.LIB SMALLB.LIB > COPY.LIB && sync COPY.LIB'; }
    row "$k.append" "append $small to $small (cat + fsync)" 2x freshsmall append nocopy catboth

    if [[ $ms == yes ]]; then
      noconv() { rm -f CONV.LIB; }
      convert() { measure "$moxlar" '!MSBIG' CONV; }
      cpms() { measure cp MSBIG.LIB COPY.LIB; }
      row "$k.convert" "convert (cp)" 2x noconv convert nocopy cpms
    fi

    names=()
    for ((i = 0; i < small; i++)); do printf -v n '*B%05d' "$i"; names+=("$n"); done
    freshex() { rm -rf EX; mkdir EX; cp SMALLA.LIB EX/; }
    extract() { (cd EX && measure "$moxlar" SMALLA "${names[@]}"); }
    freshex
    extract >/dev/null
    (cd EX && tar -cf ../OBJS.TAR ./*.OBJ)
    freshtar() { rm -rf TX; mkdir TX; }
    untar() { (cd TX && measure tar -xf ../OBJS.TAR); }
    row "$k.extract" "extract all $small (tar -xf)" 1.5x freshex extract freshtar untar

    adds=()
    for ((i = 0; i < small; i++)); do printf -v n '+D%05d' "$i"; adds+=("$n"); done
    if [[ $order == shuffled ]]; then
      mapfile -t adds < <(printf '%s\n' "${adds[@]}" | shuf --random-source=<(yes))
    fi
    nonew() { rm -f OBJS/NEW.LIB OBJS/NEW.BAK; }
    build() { (cd OBJS && echo y | measure "$moxlar" NEW "${adds[@]}"); }
    catobjs() { (cd OBJS && measure sh -c 'cat D*.OBJ > ../COPY.LIB'); }
    row "$k.build" "build from $small objects (cat)" 2x nonew build nocopy catobjs

    # A library near the Microsoft layout's limit (1500 modules of 3 public
    # names: 6000 dictionary entries) written with /MS, against writing the
    # same library in its own layout. Each run is short, so each figure is
    # ten runs in a row.
    "$genlib" "${seed[@]}" lib 1500 "$((1500 * modbytes))" MS3.LIB E 3
    tenruns() { measure sh -c 'for k in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null || exit 1; done' sh "$@"; }
    msout() { tenruns "$moxlar" MS3 -nothere /MS, nul, MSOUT; }
    ownout() { tenruns "$moxlar" MS3 -nothere, nul, OWNOUT; }
    row "$k.ms" "write 1500x3 names /MS (own, 10x)" 1.3x nothing msout nothing ownout

    rm -rf BIG.LIB MSBIG.LIB SMALLA.LIB SMALLB.LIB WORK.* WA.* CONV.LIB COPY.LIB REPORT.TXT \
      EX TX OBJS.TAR MS3.LIB MSOUT.LIB OWNOUT.LIB
  done
  cd "$work"
  rm -rf "$work/$scale"
done

# A folder of 2000 object files of NASM's size (one module of 3 public
# names, about 150 bytes) under the lower-case names NASM gives them: the
# cost of a build and of an extraction is then that of the files alone,
# which the names must not add to. With strace at hand, each row is
# followed by the system calls per file of moxlar and of the limit.
scale=2000
order=folder
mkdir -p "$work/folder/objs" "$work/folder/tar"
cd "$work/folder"
"$genlib" objs "$scale" "$((scale * 150))" objs N 3
(cd objs && for f in *.OBJ; do mv "$f" "$(tr A-Z a-z <<<"$f")"; done)
adds=()
for ((i = 0; i < scale; i++)); do printf -v n '+n%05d.obj' "$i"; adds+=("$n"); done
names=()
for ((i = 0; i < scale; i++)); do printf -v n '*N%05d' "$i"; names+=("$n"); done
(cd objs && tar -cf ../objs.tar ./*.obj)

# Calls per file of a command, strace -c counting every process it makes.
percall() {
  strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1 </dev/null || true
  awk -v n="$scale" '$NF == "total" { printf "%.2f", $4 / n }' \
    "$work/calls"
}
calls() {
  command -v strace >/dev/null || return 0
  printf '  system calls per file: moxlar %s, limit %s\n' "$1" "$2"
}

nonew() { rm -f objs/NEW.LIB objs/NEW.BAK; }
build() { (cd objs && echo y | measure "$moxlar" NEW "${adds[@]}"); }
catobjs() { (cd objs && measure sh -c 'cat ./*.obj > ../copy.lib'); }
nocopy() { rm -f copy.lib; }
row folder.build "build from $scale NASM-sized objects (cat)" 1.2x nonew build nocopy catobjs
if command -v strace >/dev/null; then
  nonew
  m=$(cd objs && percall sh -c 'echo y | "$0" NEW "$@"' "$moxlar" "${adds[@]}")
  l=$(cd objs && percall sh -c 'cat ./*.obj > ../copy.lib')
  calls "$m" "$l"
fi

nonew
build >/dev/null
mv objs/NEW.LIB new.lib
freshex() { rm -rf ex; mkdir ex; cp new.lib ex/; }
extract() { (cd ex && measure "$moxlar" new "${names[@]}"); }
freshtar() { rm -rf tar; mkdir tar; }
untar() { (cd tar && measure tar -xf ../objs.tar); }
row folder.extract "extract $scale (tar -xf)" 1.1x freshex extract freshtar untar
if command -v strace >/dev/null; then
  freshex
  m=$(cd ex && percall "$moxlar" new "${names[@]}")
  freshtar
  l=$(cd tar && percall tar -xf ../objs.tar)
  calls "$m" "$l"
fi
cd "$work"
rm -rf "$work/folder"

# Growth from each scale to the next: moxlar's and the limit's.
for ((s = 1; s < ${#scales[@]}; s++)); do
  a=${scales[s - 1]} b=${scales[s]}
  echo
  printf 'growth %d -> %d modules (goal for check and build: at most %s)\n' "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1fx", 5.5 * b / a / 5 }')"
  for order in "${orders[@]}"; do
    for op in check mscheck report delete append convert extract build; do
      x=${took[$a.$order.$op]:-} y=${took[$b.$order.$op]:-}
      [[ -n $x && -n $y ]] || continue
      awk -v op="$op" -v o="$order" -v x="$x" -v y="$y" -v lx="${took[$a.$order.$op.limit]}" \
        -v ly="${took[$b.$order.$op.limit]}" -v p="${peak[$b.$order.$op]}" 'BEGIN {
        printf "  %-9s %-9s moxlar %6.2fx  limit %6.2fx  peak memory at the larger %8d KB\n",
          op, o, (x > 0 ? y / x : 0), (lx > 0 ? ly / lx : 0), p }'
    done
  done
done
