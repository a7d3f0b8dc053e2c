#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the libdensepack fuzz target straight from the sources with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into OUTDIR and
# runs it for SECONDS on a corpus in OUTDIR seeded from corpus/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
hde=$(dirname "$here")
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$hde/include" -I"$hde/src" "$here/FuzzFileDecode.cpp" "$hde"/src/*.cpp -o "$out/fuzz_densepack"
corpus="$out/corpus-densepack"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_densepack for ${seconds}s"
"$out/fuzz_densepack" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"
