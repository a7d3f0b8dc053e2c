#!/usr/bin/env bash
# fuzz.sh SECONDS OUTDIR
# Builds fuzz_callback_arguments (hostile arguments of the client receiver's callbacks,
# task archives inside them included) and runs it for SECONDS.
set -euo pipefail
seconds=${1:?seconds}
out=${2:?output folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
comm=$(cd "$here/.." && pwd)
outside=$(cd "$comm/../outside" && pwd)
mkdir -p "$out"

# Only what the receiver needs: the task classes, archives, the method table and the
# receiver itself, over the foundation and the application identity.
sources=()
for name in ArchiveSupport NamedConnection RCSInternalDistributedTask RCSFileConversionSource RCSServicesCallbackReceiver \
            RCSServicesProviderInternal RCSServicesProviderInternalReceiver COMCommunicatorInternal CommServerNames; do
  sources+=("$comm/src/$name.cpp")
done
while IFS= read -r source; do sources+=("$source"); done < <(find "$outside/foundation/src" -name '*.cpp' | sort)
sources+=("$outside/QuillonApp/src/QuillonApplication.cpp")
flags=(-std=c++20 -O1 -gline-tables-only -fno-sanitize-recover=undefined -I"$comm/include" -I"$outside/foundation/include"
       -I"$outside/foundation/src" -I"$outside/QuillonApp/include")
compiler=(clang++)
command -v ccache >/dev/null && compiler=(ccache clang++)

objects="$out/objects-comm"
rm -rf "$objects"
mkdir -p "$objects"
objectFiles=()
index=0
for source in "${sources[@]}"; do
  index=$((index + 1))
  objectFiles+=("$objects/$index.o")
  while (( $(jobs -rp | wc -l) >= 4 )); do wait -n; done
  "${compiler[@]}" "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$objects/$index.o" &
done
for pid in $(jobs -p); do wait "$pid"; done
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "$here/FuzzCallbackArguments.cpp" "${objectFiles[@]}" \
  -lcrypto -licuuc -lspdlog -lfmt -lpthread -o "$out/fuzz_callback_arguments"

export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$comm/../scripts/lsan-suppressions.txt:print_suppressions=0}"
# Seeds: a progress report, and a status change carrying a small task archive.
corpus="$out/corpus-callback-arguments"
mkdir -p "$corpus"
printf '\x00\x82\x62T1\xfb\x3f\xd0\x00\x00\x00\x00\x00\x00' > "$corpus/progress"
printf '\x05\x81\x58\x10\xa1\x66$class\x67unknown' > "$corpus/status"
printf '\x0c\x83\x62A1\x81\xa1\x70mediaFilePathKey\x62/a\x80' > "$corpus/analysis"
echo "== fuzz_callback_arguments for ${seconds}s"
"$out/fuzz_callback_arguments" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 "$corpus"
