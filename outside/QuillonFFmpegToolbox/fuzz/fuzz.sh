#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the open-and-probe fuzz target (FFmpeg demuxers over bytes in memory, the toolbox's
# stream queries and the AVFoundation layer's asset) and runs it for SECONDS on a copy of
# the seed corpus.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolbox=$(cd "$here/.." && pwd)
outside=$(cd "$toolbox/.." && pwd)
mkdir -p "$out"

sources=("$here/FuzzOpenAndProbe.cpp" "$toolbox/src/FFMFormatContext.cpp" "$toolbox/src/FFMBase.cpp"
         "$toolbox/src/FFMPacketRouter.cpp")
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$toolbox/include" -I"$outside/foundation/include" -I"$outside/QuillonAVMediaFoundation/include")
extra_libs=()
if [[ -f "$outside/AVFoundation/src/AVAsset.cpp" ]]; then
  # The AVFoundation layer, with the parts of the media base layer and the foundation it uses.
  flags+=(-DFFM_FUZZ_WITH_AVFOUNDATION -I"$outside/AVFoundation/include" -I"$outside/AVFoundation/src")
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/AVFoundation/src" -name '*.cpp' | sort)
  for source in AVMTime AVMTimeRange AVMFramesPerSeconds AVMOptions AVMPixelFormat AVMPixelBuffer AVMSampleBuffer; do
    sources+=("$outside/QuillonAVMediaFoundation/src/$source.cpp")
  done
  for source in Executor SerialQueue Log; do
    [[ -f "$outside/foundation/src/$source.cpp" ]] && sources+=("$outside/foundation/src/$source.cpp")
  done
  extra_libs+=(-lspdlog -lfmt)
fi
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample)"
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample)"

binary="$out/fuzz_ffm_open_probe"
clang++ "${flags[@]}" "${cflags[@]}" "${sources[@]}" "${libs[@]}" "${extra_libs[@]}" -lpthread -o "$binary"

corpus="$out/corpus-ffm-open-probe"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_ffm_open_probe for ${seconds}s"
"$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
