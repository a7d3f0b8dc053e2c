#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the card-header fuzz target (MXF header lookups and the KLV walk, the Sony clip
# XML scan, the ARRI index.xml lookups) and runs it for SECONDS on a copy of the seed corpus.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
formats=$(cd "$here/../.." && pwd)
mediaio=$(cd "$formats/.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

# The readers under test and the layers they reach (the media base layer and the
# foundation), compiled here with the fuzzer's instrumentation.
sources=("$here/FuzzCardHeaders.cpp" "$formats/mxf/MXFLocalItems.cpp" "$formats/sony/SonyClipXml.cpp")
for folder in QuillonAVMediaFoundation foundation; do
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/$folder/src" -name '*.cpp' | sort)
done
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$mediaio" -I"$outside/foundation/include" -I"$outside/foundation/src"
       -I"$outside/QuillonAVMediaFoundation/include" -I"$outside/QuillonAVMediaFoundation/src"
       -I"$outside/Crossconst/include")
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample libavfilter pugixml spdlog fmt)"
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample libavfilter)"
extra_libs=(-ltiff -ljpeg -lpng)

binary="$out/fuzz_card_headers"
clang++ "${flags[@]}" "${cflags[@]}" "${sources[@]}" "${libs[@]}" "${extra_libs[@]}" -lpthread -o "$binary"

corpus="$out/corpus-card-headers"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_card_headers for ${seconds}s"
"$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
