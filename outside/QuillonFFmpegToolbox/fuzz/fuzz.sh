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

# The target and every source of the layers it reaches (the toolbox, the AVFoundation layer,
# the media base layer and the foundation), compiled here with the fuzzer's instrumentation.
sources=("$here/FuzzOpenAndProbe.cpp")
for folder in QuillonFFmpegToolbox AVFoundation QuillonAVMediaFoundation foundation; do
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/$folder/src" -name '*.cpp' | sort)
done
flags=(-std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DFFM_FUZZ_WITH_AVFOUNDATION
       -I"$toolbox/include" -I"$outside/foundation/include" -I"$outside/QuillonAVMediaFoundation/include"
       -I"$outside/QuillonAVMediaFoundation/src" -I"$outside/Crossconst/include" -I"$outside/AVFoundation/include"
       -I"$outside/AVFoundation/src" -I"$outside/foundation/src")
extra_libs=(-lpugixml -ltiff -ljpeg -lpng -lspdlog -lfmt)
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample libavfilter)"
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample libavfilter)"

# Every source on its own, as many at once as there are processors, then one link.
binary="$out/fuzz_ffm_open_probe"
source "$outside/../scripts/fuzz-compile.sh"
fuzz_compile_sources "$out/objects-ffm-open-probe" "$(nproc)" clang++ "${flags[@]}" "${cflags[@]}" -- "${sources[@]}"
clang++ "${flags[@]}" "${fuzz_objects[@]}" "${libs[@]}" "${extra_libs[@]}" -lpthread -o "$binary"

corpus="$out/corpus-ffm-open-probe"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_ffm_open_probe for ${seconds}s"
"$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
