#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds two fuzz targets and runs each for half of SECONDS on a copy of its seed corpus:
# the card headers (MXF header lookups and the KLV walk, the Sony clip XML scan, the ARRI
# index.xml lookups) and the card readers of the other families (P2 and VariCam clip XML
# and the P2 clip chain, Canon clip XML, the JVC start-timecode tag, AVCHD MDPM bytes).
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
formats=$(cd "$here/../.." && pwd)
mediaio=$(cd "$formats/.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

flags=(-std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$mediaio" -I"$outside/foundation/include" -I"$outside/foundation/src"
       -I"$outside/QuillonAVMediaFoundation/include" -I"$outside/QuillonAVMediaFoundation/src"
       -I"$outside/Crossconst/include" -I"$mediaio/services/include" -I"$outside/QuillonFFmpegToolbox/include"
       -I"$outside/AVFoundation/include")
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample libavfilter pugixml spdlog fmt)"
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample libavfilter)"
extra_libs=(-ltiff -ljpeg -lpng -licuuc -lpthread)

# Both targets reach into the format library (the card headers: the MXF header lookups and
# the Sony clip XML; the card readers: the utility classes and their base) and the layers
# below it. They are compiled once with the fuzzer's instrumentation, all cores at a time,
# through ccache when it is there, into one archive each target takes what it needs from.
# Either target's failure fails the run (set -e).
library_sources=()
while IFS= read -r source; do library_sources+=("$source"); done < <(
  find "$formats" "$mediaio/services/src" "$outside/QuillonFFmpegToolbox/src" "$outside/AVFoundation/src" \
       "$outside/QuillonAVMediaFoundation/src" "$outside/foundation/src" \
       -name '*.cpp' -not -path '*/tests/*' -not -path '*/fuzz/*' | sort)
compile_flags=("${flags[@]/-fsanitize=fuzzer,address,undefined/-fsanitize=fuzzer-no-link,address,undefined}" "${cflags[@]}")
source "$mediaio/../scripts/fuzz-compile.sh"
fuzz_compile_sources "$out/card-readers-objects" "$(nproc)" clang++ "${compile_flags[@]}" -- "${library_sources[@]}"
library="$out/card-readers-objects/formats.a"
ar rcs "$library" "${fuzz_objects[@]}"

binary="$out/fuzz_card_headers"
clang++ "${flags[@]}" "${cflags[@]}" "$here/FuzzCardHeaders.cpp" "$library" "${libs[@]}" "${extra_libs[@]}" -o "$binary"

corpus="$out/corpus-card-headers"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
first=$(( (seconds + 1) / 2 ))
echo "== fuzz_card_headers for ${first}s"
"$binary" -max_total_time="$first" -max_len=65536 -rss_limit_mb=2048 "$corpus"

readers="$out/fuzz_card_readers"
clang++ "${flags[@]}" "${cflags[@]}" "$here/FuzzCardReaders.cpp" "${fuzz_objects[@]}" \
  "${libs[@]}" "${extra_libs[@]}" -o "$readers"

corpus="$out/corpus-card-readers"
mkdir -p "$corpus"
cp -n "$here/corpus-readers/"* "$corpus/" 2>/dev/null || true
second=$(( seconds - first > 0 ? seconds - first : 1 ))
echo "== fuzz_card_readers for ${second}s"
"$readers" -max_total_time="$second" -max_len=65536 -rss_limit_mb=2048 -timeout=20 "$corpus"
