#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the Blackmagic RAW clip-layer fuzz target (the synthetic clip reader, the camera
# movie reader over FFmpeg, frame jobs and audio reads) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into OUTDIR and runs it for SECONDS on a corpus seeded from corpus/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
clang++ -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -pthread \
  -I"$root/outside/ClipRawDecode/include" -I"$root/outside/foundation/include" \
  "$here/FuzzBrawClip.cpp" "$root/outside/ClipRawDecode/src/"*.cpp "$root/outside/foundation/src/Log.cpp" \
  $(pkg-config --cflags --libs fmt spdlog 2>/dev/null || echo -lfmt -lspdlog) \
  $(pkg-config --cflags --libs libavformat libavutil) -o "$out/fuzz_braw_clip"
corpus="$out/corpus-braw-clip"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_braw_clip for ${seconds}s"
"$out/fuzz_braw_clip" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -timeout=20 -close_fd_mask=2 "$corpus"
