#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the overlay-archive fuzz target (decoding of overlay option archives, then copy,
# re-archive, configuration and blending) and runs it for SECONDS on a copy of the seeds.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
options=$(cd "$here/.." && pwd)
mediaio=$(cd "$options/../.." && pwd)
outside=$(cd "$mediaio/../outside" && pwd)
mkdir -p "$out"

# The overlay classes and what they reach of the layers below (images, text drawing,
# pixel formats and conversion, blending, timecode and frame rates; keyed archives and
# the log), compiled with the fuzzer's instrumentation into an archive, so the link takes
# only what the target needs.
avmf="$outside/QuillonAVMediaFoundation"
sources=("$options"/*.cpp "$avmf/text/AVMImageText.cpp")
for name in AVMFrameRate AVMFramesPerSeconds AVMImage AVMImageBlendMap AVMPixelBuffer AVMPixelConverter \
            AVMPixelFormat AVMTime AVMTimeCode DirectBlend ImageCoding PixelPacking SwsContextPool; do
  sources+=("$avmf/src/$name.cpp")
done
for name in DeepStack KeyedArchive Log; do sources+=("$outside/foundation/src/$name.cpp"); done
read -r -a cflags <<<"$(pkg-config --cflags libavformat libavcodec libavutil libswscale libswresample pangocairo)"
read -r -a libs <<<"$(pkg-config --libs libavformat libavcodec libavutil libswscale libswresample pangocairo cairo pugixml spdlog fmt)"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$mediaio" -I"$outside/foundation/include" -I"$outside/foundation/src"
       -I"$outside/QuillonAVMediaFoundation/include" -I"$outside/QuillonAVMediaFoundation/src"
       -I"$outside/Crossconst/include")
compiler=(clang++)
command -v ccache >/dev/null && compiler=(ccache clang++)
objects="$out/objects-overlay-archive"
rm -rf "$objects"
mkdir -p "$objects"
index=0
for source in "${sources[@]}"; do
  index=$((index + 1))
  while (( $(jobs -rp | wc -l) >= 4 )); do wait -n; done
  "${compiler[@]}" "${flags[@]}" "${cflags[@]}" -c "$source" -o "$objects/$index.o" &
done
for pid in $(jobs -p); do wait "$pid"; done
ar rcs "$objects/overlays.a" "$objects"/*.o
binary="$out/fuzz_overlay_archive"
clang++ "${flags[@]/-fsanitize=fuzzer-no-link,address,undefined/-fsanitize=fuzzer,address,undefined}" "${cflags[@]}" \
  "$here/FuzzOverlayArchive.cpp" "$objects/overlays.a" "${libs[@]}" -ltiff -ljpeg -lpng -lpthread -o "$binary"

corpus="$out/corpus-overlay-archive"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_overlay_archive for ${seconds}s"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$mediaio/../scripts/lsan-suppressions.txt:print_suppressions=0}"
"$binary" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"
