#!/usr/bin/env bash
# Installs what the Windows cross-build needs and stages its libraries in .deps/windows:
# MinGW-w64 (GCC 12, posix threads), Dear ImGui and GLFW built for Windows from Debian's source
# packages, GoogleTest built for Windows, and the header-only libraries copied into one include
# folder (the Linux host's /usr/include must not be on the cross compiler's path).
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

if [ ! -f "$stage/lib/libimgui.a" ] || [ ! -f "$stage/include/imgui/imgui_stdlib.h" ]; then
  echo "» building Dear ImGui for Windows"
  # Objects go to a folder of this run's own, so that nothing an interrupted run left behind is
  # archived.
  rm -rf "$stage/build/imgui" "$stage/build/imgui".*
  mkdir -p "$stage/build" "$stage/include/imgui/backends" "$stage/lib"
  obj=$(mktemp -d "$stage/build/imgui.XXXXXX")
  mkdir -p "$obj/misc/cpp" "$obj/backends"
  cp "$src/imgui"/*.h "$src/imgui/misc/cpp/imgui_stdlib.h" "$stage/include/imgui/"
  cp "$src/imgui"/backends/imgui_impl_glfw.h "$src/imgui"/backends/imgui_impl_opengl3.h \
    "$src/imgui"/backends/imgui_impl_opengl3_loader.h "$stage/include/imgui/backends/"
  units=(imgui imgui_draw imgui_tables imgui_widgets imgui_demo misc/cpp/imgui_stdlib backends/imgui_impl_glfw
    backends/imgui_impl_opengl3)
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

if [ ! -f "$stage/lib/libstb.a" ]; then
  echo "» building stb for Windows"
  mkdir -p "$stage/build/stb" "$stage/lib"
  objs=()
  for lib in image image_resize; do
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
