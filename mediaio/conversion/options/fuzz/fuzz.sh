#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the two option-archive fuzz targets and runs each for SECONDS:
# - fuzz_overlay_archive: overlay option archives decoded, then copied, archived again,
#   configured and blended (seeds in corpus/);
# - fuzz_conversion_options: any bytes decoded as archived media conversion options with
#   their video, audio and overlay options (seeds written here: a few option archives).
# The sources are compiled once, with the fuzzer's instrumentation, for both.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
optionsFolder=$(cd "$here/.." && pwd)
mediaio=$(cd "$optionsFolder/../.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

sources=()
while IFS= read -r source; do sources+=("$source"); done < <(find "$optionsFolder" -maxdepth 1 -name '*.cpp' | sort)
sources+=("$outside/QuillonAVMediaFoundation/text/AVMImageText.cpp")
for folder in QuillonFFmpegToolbox QuillonAVMediaFoundation foundation; do
  while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/$folder/src" -name '*.cpp' | sort)
done
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample pangocairo freetype2)"
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample pangocairo cairo freetype2)"
extra_libs=(-lpugixml -ltiff -ljpeg -lpng -lspdlog -lfmt -lpthread)
flags=(-std=c++20 -O1 -gline-tables-only -fno-sanitize-recover=undefined
       -I"$mediaio" -I"$mediaio/services/include" -I"$outside/QuillonFFmpegToolbox/include"
       -I"$outside/foundation/include" -I"$outside/foundation/src" -I"$outside/QuillonAVMediaFoundation/include"
       -I"$outside/QuillonAVMediaFoundation/src" -I"$outside/Crossconst/include" -I"$outside/AVFoundation/include")
source "$mediaio/../scripts/fuzz-compile.sh"
objects="$out/objects-conversion-options"
fuzz_compile_sources "$objects" 4 clang++ "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined "${cflags[@]}" \
  -- "${sources[@]}"
objectFiles=("${fuzz_objects[@]}")
ar rcs "$objects/options.a" "${objectFiles[@]}"

link() {  # link BINARY TARGET_SOURCE OBJECTS...
  local binary=$1 target=$2
  shift 2
  clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "${cflags[@]}" "$target" "$@" "${libs[@]}" "${extra_libs[@]}" -o "$binary"
}
# The overlay target takes from the archive only what it reaches; the options target
# links every object, so class registrations done at start-up all come along.
link "$out/fuzz_overlay_archive" "$here/FuzzOverlayArchive.cpp" "$objects/options.a"
link "$out/fuzz_conversion_options" "$here/FuzzConversionOptionsArchive.cpp" "${objectFiles[@]}"

export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$mediaio/../scripts/lsan-suppressions.txt:print_suppressions=0}"

corpus="$out/corpus-overlay-archive"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_overlay_archive for ${seconds}s"
"$out/fuzz_overlay_archive" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"

# Seeds: a CBOR map of the root class alone, and one with a few plain entries.
corpus="$out/corpus-conversion-options"
mkdir -p "$corpus"
printf '\xa1\x66$class\x78\x19AVCMediaConversionOptions' > "$corpus/bare"
printf '\xa3\x66$class\x78\x19AVCMediaConversionOptions\x68fileType\x6dpublic.mpeg-4\x69omitAudio\xf5' > "$corpus/type"
echo "== fuzz_conversion_options for ${seconds}s"
"$out/fuzz_conversion_options" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
