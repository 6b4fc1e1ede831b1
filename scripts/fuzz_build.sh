#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer into the folder given, or with --check
# only tells (status 0 or 1) whether this machine has a clang whose libFuzzer can build them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The first clang that links a fuzzer and reads libstdc++'s <expected> (see fuzz/CMakeLists.txt).
find_clang() {
  local probe
  probe=$(mktemp -d)
  printf '#include <expected>\n#include <cstdint>\n#include <cstddef>\nstd::expected<int, int> f(int v) { return v; }\n%s\n' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t n) { auto e = f(int(n)); auto c = e; return *c - int(n); }' \
    > "$probe/probe.cpp"
  for cxx in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
    command -v "$cxx" >/dev/null 2>&1 || continue
    if "$cxx" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined \
        -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
      rm -rf "$probe"
      echo "$cxx"
      return 0
    fi
  done
  rm -rf "$probe"
  return 1
}

if [ "${1:-}" = "--check" ]; then
  find_clang >/dev/null
  exit
fi
out=${1:?usage: fuzz_build.sh BUILD_FOLDER | --check}
# The compiler is looked for only when the folder is configured: the probe costs seconds, and the
# set-up runs this on every start.
if [ ! -f "$out/build.ninja" ]; then
  cxx=$(find_clang) || { echo "» no clang with libFuzzer: fuzz targets not built"; exit 0; }
  cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/++/}" >/dev/null
fi
cmake --build "$out" -- -j"$(nproc)"
