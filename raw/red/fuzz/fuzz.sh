#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the RED synthetic clip reader fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into OUTDIR and runs it for SECONDS on a corpus seeded
# from corpus/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DCL_TARGET_OPENCL_VERSION=120 -I"$root/outside/Cinderclip/include" \
  "$here/FuzzClipReader.cpp" "$root/outside/Cinderclip/src/Clip.cpp" \
  $(pkg-config --libs libavformat libavcodec libavutil) -o "$out/fuzz_red_clip"
corpus="$out/corpus-red-clip"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_red_clip for ${seconds}s"
RED_FUZZ_CLIP="$out/fuzz-red-clip.R3D" "$out/fuzz_red_clip" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 "$corpus"
