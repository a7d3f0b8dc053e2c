#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds fuzz_cbor_coding (the keyed archive's CBOR coders against nlohmann's on any
# bytes) and runs it for SECONDS.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
foundation=$(cd "$here/.." && pwd)
mkdir -p "$out"
compiler=(clang++)
command -v ccache >/dev/null && compiler=(ccache clang++)
"${compiler[@]}" -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$foundation/include" -I"$foundation/testing" "$here/FuzzCborCoding.cpp" "$foundation/src/CborCoding.cpp" \
  "$foundation/src/KeyedArchive.cpp" "$foundation/src/DeepStack.cpp" "$foundation/src/Log.cpp" \
  -lspdlog -lfmt -lpthread -o "$out/fuzz_cbor_coding"

# Seeds: a small archive with every kind of value, chunked strings, an indefinite map.
corpus="$out/corpus-cbor-coding"
mkdir -p "$corpus"
printf '\xa3\x66$class\x64Tree\x61v\x86\x01\x38\x63\x42\x00\xff\xf9\x3c\x00\xf5\xf6\x61n\xa1\x66$class\x64Node' > "$corpus/tree"
printf '\x9f\x7f\x61a\x62bc\xff\x5f\x41\x01\xff\xbf\x61k\xfb\x3f\xf0\x00\x00\x00\x00\x00\x00\xff\xff' > "$corpus/chunks"
echo "== fuzz_cbor_coding for ${seconds}s"
"$out/fuzz_cbor_coding" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 "$corpus"
