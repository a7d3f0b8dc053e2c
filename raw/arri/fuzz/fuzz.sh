#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the ARRI frame fuzz target (header parser, frame checks, LibRaw decode) with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into OUTDIR and runs it for
# SECONDS on a corpus seeded from corpus/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/outside/ArriRaw/include" -I"$root/outside/foundation/include" $(pkg-config --cflags libraw) \
  "$here/FuzzArriHeader.cpp" "$root/outside/ArriRaw/src/"*.cpp \
  $(pkg-config --libs libraw libswscale libavutil) -o "$out/fuzz_arri_header"
corpus="$out/corpus-arri-header"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_arri_header for ${seconds}s"
"$out/fuzz_arri_header" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"

# The ARRI MXF layer over the MXF library: mxf_open and the clip and frame records.
for c in "$root/raw/mxf/"*.c "$root/raw/arri/arri_mxf.c"; do
  clang -std=c11 -O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/raw" -c "$c" -o "$out/$(basename "$c" .c).mxf.o"
done
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/raw" \
  "$here/FuzzArriMxfOpen.cpp" "$out/"*.mxf.o -o "$out/fuzz_arri_mxf_open"
mxfCorpus="$out/corpus-arri-mxf-open"
mkdir -p "$mxfCorpus"
# Seeded with the MXF reader's own corpus of synthetic clips.
cp -n "$root/raw/mxf/fuzz/corpus/"* "$mxfCorpus/" 2>/dev/null || true
echo "== fuzz_arri_mxf_open for ${seconds}s"
"$out/fuzz_arri_mxf_open" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 "$mxfCorpus"
