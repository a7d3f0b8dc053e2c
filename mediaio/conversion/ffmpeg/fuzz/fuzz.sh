#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the audio bridges fuzz target (any bytes through the channel files extraction and
# the extraction through the toolbox writer) and runs it for SECONDS on a copy of the seed
# corpus the toolbox keeps (tiny WAV, AIFF, MOV and MPEG files it wrote itself).
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ffmpegFolder=$(cd "$here/.." && pwd)
mediaio=$(cd "$ffmpegFolder/../.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

# The target, the bridges and every source of the layers they reach, compiled here with the
# fuzzer's instrumentation.
sources=("$here/FuzzAudioBridges.cpp")
while IFS= read -r source; do sources+=("$source"); done < <(find "$ffmpegFolder" -maxdepth 1 -name 'AVCFF*.cpp' | sort)
for folder in QuillonFFmpegToolbox QuillonAVMediaFoundation AudioToolbox foundation; do
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/$folder/src" -name '*.cpp' | sort)
done
flags=(-std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$mediaio" -I"$outside/QuillonFFmpegToolbox/include" -I"$outside/foundation/include"
       -I"$outside/QuillonAVMediaFoundation/include" -I"$outside/QuillonAVMediaFoundation/src" -I"$outside/Crossconst/include"
       -I"$outside/AudioToolbox/include" -I"$outside/foundation/src")
extra_libs=(-lpugixml -ltiff -ljpeg -lpng -lspdlog -lfmt)
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample)"
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample)"

binary="$out/fuzz_audio_bridges"
source "$mediaio/../scripts/fuzz-compile.sh"
fuzz_compile_sources "$out/objects-audio-bridges" 4 clang++ "${flags[@]}" "${cflags[@]}" -- "${sources[@]}"
clang++ "${flags[@]}" "${fuzz_objects[@]}" "${libs[@]}" "${extra_libs[@]}" -lpthread -o "$binary"

corpus="$out/corpus-audio-bridges"
mkdir -p "$corpus"
cp -n "$outside/QuillonFFmpegToolbox/fuzz/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_audio_bridges for ${seconds}s"
"$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
