#!/usr/bin/env bash
# Installs what the Windows cross-build needs and stages its libraries in .deps/windows:
# MinGW-w64 (GCC 12, posix threads), Dear ImGui, GLFW and the picture decoders (zlib, libpng,
# libjpeg-turbo) built for Windows from Debian's source packages, GoogleTest built for Windows, and
# the header-only libraries copied into one include folder (the Linux host's /usr/include must not
# be on the cross compiler's path).
# Idempotent: with everything in place it does nothing. Each library is put in place whole, under its
# final name, only after everything it needs is staged; so a run that was interrupted anywhere leaves
# no library that looks finished, and the next run builds it again.
set -euo pipefail
# Ctrl-C stops the set-up even when the program running at that moment catches it and ends normally.
trap 'exit 130' INT
root=$(cd "$(dirname "$0")/.." && pwd)
stage="$root/.deps/windows"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev cmake ninja-build python3
  libfmt-dev libtomlplusplus-dev nlohmann-json3-dev libstb-dev googletest
)
"$root/scripts/install-packages.sh" "${packages[@]}"

cxx=x86_64-w64-mingw32-g++-posix
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
jobs=$(nproc)

# Moves a finished file to its final name in one step (a rename within one folder).
publish() {  # file destination
  mv -f "$1" "$2"
}

# Header-only libraries, copied so that the cross compiler sees them and nothing else of /usr/include.
if [ ! -f "$stage/include/.done" ]; then
  mkdir -p "$stage/include"
  cp -r /usr/include/fmt /usr/include/toml++ /usr/include/nlohmann /usr/include/stb "$stage/include/"
  touch "$stage/include/.done"
fi

# Dear ImGui and GLFW: Debian ships them for Windows use only as source packages. The source entry
# is removed when the fetch ends, however it ends; one that a killed run left is removed by the
# fetch that is then redone, since the source is put in place only after the entry is gone.
fetch_source() {  # package version folder
  local pkg=$1 ver=$2 dest=$3
  [ -d "$dest" ] && return 0
  local list=/etc/apt/sources.list.d/brenvik-windows-src.list
  local tmp
  # Unpacked beside its destination, so that the source appears there in one rename; what an
  # interrupted fetch left there goes first.
  mkdir -p "$(dirname "$dest")"
  rm -rf "$dest".fetch.*
  tmp=$(mktemp -d "$dest.fetch.XXXXXX")
  echo "» fetching the source of $pkg $ver"
  trap '"${sudo_cmd[@]}" rm -f "$list"' EXIT
  echo "deb-src http://deb.debian.org/debian bookworm main" | "${sudo_cmd[@]}" tee "$list" >/dev/null
  local rc=0
  {
    "${sudo_cmd[@]}" apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0 &&
      (cd "$tmp" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1) &&
      (cd "$tmp" && dpkg-source --no-check -x ./*.dsc src >/dev/null)
  } || rc=$?
  # Without the entry, a plain update drops its lists again.
  "${sudo_cmd[@]}" rm -f "$list"
  trap - EXIT
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
  if [ $rc -ne 0 ]; then
    rm -rf "$tmp"
    echo "✗ could not fetch the source of $pkg $ver" >&2
    return 1
  fi
  mv "$tmp/src" "$dest"
  rm -rf "$tmp"
}

src="$stage/src"
fetch_source imgui 1.86+ds-1 "$src/imgui"
fetch_source glfw3 3.3.8-1 "$src/glfw"
# The same decoder versions as the Linux build's Debian packages.
fetch_source zlib 1:1.2.13.dfsg-1 "$src/zlib"
fetch_source libpng1.6 1.6.39-2+deb12u5 "$src/libpng"
fetch_source libjpeg-turbo 1:2.1.5-2 "$src/libjpeg-turbo"

# A CMake project built and installed into a prefix of its own; its headers are then staged, and
# its libraries last.
build_cmake_library() {  # name source-folder headers-folder library... [-- cmake options]
  local name=$1 source=$2 headers=$3
  shift 3
  local libs=() options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do libs+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; options=("$@"); }
  local build="$stage/build/$name" prefix="$stage/build/$name-prefix"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${options[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
  mkdir -p "$stage/include" "$stage/lib"
  rm -rf "$stage/include/$headers"
  cp -r "$prefix/include/$headers" "$stage/include/"
  local lib
  for lib in "${libs[@]}"; do
    cp "$prefix/lib/$lib" "$stage/lib/$lib.part"
    publish "$stage/lib/$lib.part" "$stage/lib/$lib"
  done
}

if [ ! -f "$stage/lib/libglfw3.a" ]; then
  echo "» building GLFW for Windows"
  build_cmake_library glfw "$src/glfw" GLFW libglfw3.a -- \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
fi

# An archive without the fixed-function renderer (see src/gui/toolkit/renderer.hpp), from before
# the window used it, is built again.
imgui_members=
[ ! -f "$stage/lib/libimgui.a" ] || imgui_members=$("$ar" t "$stage/lib/libimgui.a")
if [[ $imgui_members != *imgui_impl_opengl2.o* ]] || [ ! -f "$stage/include/imgui/imgui_stdlib.h" ]; then
  echo "» building Dear ImGui for Windows"
  # Objects go to a folder of this run's own, so that nothing an interrupted run left behind is
  # archived.
  rm -rf "$stage/build/imgui" "$stage/build/imgui".*
  mkdir -p "$stage/build" "$stage/include/imgui/backends" "$stage/lib"
  obj=$(mktemp -d "$stage/build/imgui.XXXXXX")
  mkdir -p "$obj/misc/cpp" "$obj/backends"
  cp "$src/imgui"/*.h "$src/imgui/misc/cpp/imgui_stdlib.h" "$stage/include/imgui/"
  rm -rf "$stage/include/imgui/backends"
  mkdir -p "$stage/include/imgui/backends"
  cp "$src/imgui"/backends/imgui_impl_glfw.h "$src/imgui"/backends/imgui_impl_opengl2.h "$stage/include/imgui/backends/"
  units=(imgui imgui_draw imgui_tables imgui_widgets imgui_demo misc/cpp/imgui_stdlib backends/imgui_impl_glfw
    backends/imgui_impl_opengl2)
  # In parallel, in the foreground: xargs waits for every compile and fails when one fails, and
  # Ctrl-C reaches the compilers (background jobs of a script ignore it).
  printf '%s\n' "${units[@]}" |
    xargs -P "$jobs" -I{} \
      "$cxx" -O2 -std=c++17 -I"$src/imgui" -I"$stage/include" -c "$src/imgui/{}.cpp" -o "$obj/{}.o" ||
    { echo "✗ could not build Dear ImGui for Windows" >&2; exit 1; }
  objs=()
  for u in "${units[@]}"; do objs+=("$obj/$u.o"); done
  rm -f "$stage/lib/libimgui.a.part"
  "$ar" rcs "$stage/lib/libimgui.a.part" "${objs[@]}"
  publish "$stage/lib/libimgui.a.part" "$stage/lib/libimgui.a"
  rm -rf "$obj"
fi

# C sources compiled into one static library, put in place whole:
# compile_library NAME SOURCE_FOLDER CFLAGS... -- FILES...
compile_library() {
  local name=$1 dir=$2 flags=() objs=() f
  shift 2
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  local obj="$stage/build/$name"
  rm -rf "$obj"
  mkdir -p "$obj" "$stage/lib"
  # In parallel, in the foreground: xargs waits for every compile and fails when one fails.
  printf '%s
' "$@" |
    xargs -P "$jobs" -I{} "$cc" -O2 "${flags[@]}" -c "$dir/{}.c" -o "$obj/{}.o" ||
    { echo "✗ could not build $name for Windows" >&2; exit 1; }
  for f in "$@"; do objs+=("$obj/$f.o"); done
  rm -f "$stage/lib/lib$name.a.part"
  "$ar" rcs "$stage/lib/lib$name.a.part" "${objs[@]}"
  publish "$stage/lib/lib$name.a.part" "$stage/lib/lib$name.a"
}

# The headers go first, the library last: the library's presence stands for both.
if [ ! -f "$stage/lib/libz.a" ]; then
  echo "» building zlib for Windows"
  mkdir -p "$stage/include"
  cp "$src/zlib/zlib.h" "$src/zlib/zconf.h" "$stage/include/"
  compile_library z "$src/zlib" -- adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
    inflate inftrees trees uncompr zutil
fi

if [ ! -f "$stage/lib/libpng.a" ]; then
  echo "» building libpng for Windows"
  cp "$src/libpng/scripts/pnglibconf.h.prebuilt" "$src/libpng/pnglibconf.h"
  cp "$src/libpng/png.h" "$src/libpng/pngconf.h" "$src/libpng/pnglibconf.h" "$stage/include/"
  compile_library png "$src/libpng" -I"$stage/include" -- png pngerror pngget pngmem pngpread pngread pngrio \
    pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil
fi

if [ ! -f "$stage/lib/libturbojpeg.a" ]; then
  echo "» building libjpeg-turbo for Windows"
  # Without SIMD: no assembler needed, and pictures are small.
  cmake -S "$src/libjpeg-turbo" -B "$stage/build/libjpeg-turbo" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DCMAKE_INSTALL_PREFIX="$stage/build/libjpeg-turbo/install" >/dev/null
  cmake --build "$stage/build/libjpeg-turbo" --target turbojpeg-static -j"$jobs" >/dev/null
  cp "$src/libjpeg-turbo/turbojpeg.h" "$stage/include/"
  cp "$stage/build/libjpeg-turbo/libturbojpeg.a" "$stage/lib/libturbojpeg.a.part"
  publish "$stage/lib/libturbojpeg.a.part" "$stage/lib/libturbojpeg.a"
fi

if [ ! -f "$stage/lib/libstb.a" ]; then
  echo "» building stb for Windows"
  mkdir -p "$stage/build/stb" "$stage/lib"
  objs=()
  for lib in image_resize; do
    upper=$(echo "$lib" | tr a-z A-Z)
    printf '#define STB_%s_IMPLEMENTATION\n#include <stb_%s.h>\n' "$upper" "$lib" > "$stage/build/stb/stb_$lib.c"
    "$cc" -O2 -I"$stage/include/stb" -c "$stage/build/stb/stb_$lib.c" -o "$stage/build/stb/stb_$lib.o"
    objs+=("$stage/build/stb/stb_$lib.o")
  done
  rm -f "$stage/lib/libstb.a.part"
  "$ar" rcs "$stage/lib/libstb.a.part" "${objs[@]}"
  publish "$stage/lib/libstb.a.part" "$stage/lib/libstb.a"
fi

if [ ! -f "$stage/lib/libgtest.a" ] || [ ! -f "$stage/lib/libgtest_main.a" ]; then
  echo "» building GoogleTest for Windows"
  build_cmake_library gtest /usr/src/googletest gtest libgtest.a libgtest_main.a -- \
    -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
fi
