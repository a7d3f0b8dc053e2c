#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds the Canon RAW movie parser and development-layer fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into OUTDIR and runs it for SECONDS on a corpus seeded from
# corpus/ (small movies written by the parser tests' box writer).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${1:?usage: fuzz.sh SECONDS OUTDIR}
out=${2:?usage: fuzz.sh SECONDS OUTDIR}
mkdir -p "$out"
flags="-O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
clang -std=c11 $flags -fsanitize=fuzzer-no-link -c "$here/../crm_parser.c" -o "$out/crm_parser.o"
root=$(cd "$here/../../.." && pwd)
clang++ -std=c++20 $flags -I"$here/.." -I"$root/outside/MovieRawDevelop/include" -I"$root/outside/foundation/include" \
  "$here/FuzzCrmMovie.cpp" "$out/crm_parser.o" "$root/outside/MovieRawDevelop/src/"*.cpp \
  "$root/outside/foundation/src/Log.cpp" -lfmt -lspdlog -pthread -o "$out/fuzz_crm_movie"
corpus="$out/corpus-crm-movie"
mkdir -p "$corpus"
cp -n "$here/corpus/"* "$corpus/" 2>/dev/null || true
echo "== fuzz_crm_movie for ${seconds}s"
# The parser reports every refusal on stderr; keep the log to the fuzzer's own lines.
"$out/fuzz_crm_movie" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -timeout=20 -close_fd_mask=2 "$corpus"
