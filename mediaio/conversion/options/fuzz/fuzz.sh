#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the conversion options archive fuzz target (any bytes decoded as archived media
# conversion options, with their video, audio and overlay options) and runs it for SECONDS
# on seeds it writes itself: the archives of a few option sets.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
optionsFolder=$(cd "$here/.." && pwd)
mediaio=$(cd "$optionsFolder/../.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

sources=("$here/FuzzConversionOptionsArchive.cpp")
while IFS= read -r source; do sources+=("$source"); done < <(find "$optionsFolder" -maxdepth 1 -name '*.cpp' | sort)
sources+=("$outside/QuillonAVMediaFoundation/text/AVMImageText.cpp")
for folder in QuillonFFmpegToolbox QuillonAVMediaFoundation foundation; do
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/$folder/src" -name '*.cpp' | sort)
done
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample pangocairo freetype2)"
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample pangocairo freetype2)"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$mediaio/conversion/.." -I"$mediaio/services/include" -I"$outside/QuillonFFmpegToolbox/include"
       -I"$outside/foundation/include" -I"$outside/foundation/src" -I"$outside/QuillonAVMediaFoundation/include"
       -I"$outside/QuillonAVMediaFoundation/src" -I"$outside/Crossconst/include" -I"$outside/AVFoundation/include")
extra_libs=(-lpugixml -ltiff -ljpeg -lpng -lspdlog -lfmt)

binary="$out/fuzz_conversion_options"
objects="$out/objects-conversion-options"
rm -rf "$objects"
mkdir -p "$objects"
objectFiles=()
index=0
for source in "${sources[@]}"; do
  index=$((index + 1))
  objectFiles+=("$objects/$index.o")
  clang++ "${flags[@]}" "${cflags[@]}" -c "$source" -o "$objects/$index.o" &
  while (( $(jobs -rp | wc -l) >= 4 )); do wait -n; done
done
for pid in $(jobs -p); do wait "$pid"; done
clang++ "${flags[@]}" "${objectFiles[@]}" "${libs[@]}" "${extra_libs[@]}" -lpthread -o "$binary"

# Seeds: a CBOR map of the root class alone, and one with a few plain entries.
corpus="$out/corpus-conversion-options"
mkdir -p "$corpus"
printf '\xa1\x66$class\x78\x19AVCMediaConversionOptions' > "$corpus/bare"
printf '\xa3\x66$class\x78\x19AVCMediaConversionOptions\x68fileType\x6dpublic.mpeg-4\x69omitAudio\xf5' > "$corpus/type"
echo "== fuzz_conversion_options for ${seconds}s"
"$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
