#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the DNG frame fuzz target (layout check over libtiff, LibRaw's develop of what
# passes it) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into OUTDIR
# and runs it for SECONDS on a corpus seeded from corpus/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/outside/QuillonAVMediaFoundation/include" -I"$root/outside/foundation/include" \
  $(pkg-config --cflags libraw_r libtiff-4) \
  "$here/FuzzDngFrame.cpp" "$root/dng/reference/AdobeDNGInterface.cpp" \
  $(pkg-config --libs libraw_r libtiff-4) -o "$out/fuzz_dng_frame"
corpus="$out/corpus-dng-frame"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_dng_frame for ${seconds}s"
"$out/fuzz_dng_frame" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"
