#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the MXF reader's fuzz target (opening over a read callback on the fuzz
# bytes, frame queries, counting, recovery, and opening from a buffer) with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into OUTDIR and runs
# it for SECONDS on a corpus seeded from corpus/ (clips of the test writer).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mxf=$(dirname "$here")
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang -std=c11 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$mxf/.." "$here/FuzzMxfOpen.c" "$mxf"/*.c -o "$out/fuzz_mxf_open"
corpus="$out/corpus-mxf-open"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_mxf_open for ${seconds}s"
"$out/fuzz_mxf_open" -max_total_time="$seconds" -max_len=32768 -rss_limit_mb=2048 -timeout=20 "$corpus"
