#!/usr/bin/env bash
# Rebuilds the example object modules with NASM and the sample library from
# them with moxlar (the release build unless MOXLAR names another binary).
set -euo pipefail
cd "$(dirname "$0")"
moxlar=${MOXLAR:-../build/release/moxlar}
for m in hello strlen putc; do
  nasm -f obj -o "${m^^}.OBJ" "$m.asm"
done
rm -f SAMPLE.LIB SAMPLE.BAK
# The library is new, so moxlar asks whether to create it.
echo y | "$moxlar" sample +hello +strlen +putc
