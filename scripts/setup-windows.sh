#!/usr/bin/env bash
# Installs what the Windows cross-build needs and stages its libraries in .deps/windows:
# MinGW-w64 (GCC 12, posix threads), Dear ImGui and GLFW built for Windows from Debian's source
# packages, GoogleTest built for Windows, and the header-only libraries copied into one include
# folder (the Linux host's /usr/include must not be on the cross compiler's path).
# Idempotent: with everything in place it does nothing.
set -euo pipefail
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

# Header-only libraries, copied so that the cross compiler sees them and nothing else of /usr/include.
if [ ! -f "$stage/include/.done" ]; then
  mkdir -p "$stage/include"
  cp -r /usr/include/fmt /usr/include/toml++ /usr/include/nlohmann /usr/include/stb "$stage/include/"
  touch "$stage/include/.done"
fi

# Dear ImGui and GLFW: Debian ships them for Windows use only as source packages.
fetch_source() {  # package version folder
  local pkg=$1 ver=$2 dest=$3
  [ -d "$dest" ] && return 0
  local list=/etc/apt/sources.list.d/brenvik-windows-src.list
  local tmp
  tmp=$(mktemp -d)
  echo "» fetching the source of $pkg $ver"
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
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
  if [ $rc -ne 0 ]; then
    rm -rf "$tmp"
    echo "✗ could not fetch the source of $pkg $ver" >&2
    return 1
  fi
  mkdir -p "$(dirname "$dest")"
  mv "$tmp/src" "$dest"
  rm -rf "$tmp"
}

src="$stage/src"
fetch_source imgui 1.86+ds-1 "$src/imgui"
fetch_source glfw3 3.3.8-1 "$src/glfw"

if [ ! -f "$stage/lib/libglfw3.a" ]; then
  echo "» building GLFW for Windows"
  cmake -S "$src/glfw" -B "$stage/build/glfw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF >/dev/null
  cmake --build "$stage/build/glfw" -j"$jobs" >/dev/null
  cmake --install "$stage/build/glfw" >/dev/null
fi

if [ ! -f "$stage/lib/libimgui.a" ] || [ ! -f "$stage/include/imgui/imgui_stdlib.h" ]; then
  echo "» building Dear ImGui for Windows"
  obj="$stage/build/imgui"
  mkdir -p "$obj" "$stage/include/imgui/backends" "$stage/lib"
  cp "$src/imgui"/*.h "$src/imgui/misc/cpp/imgui_stdlib.h" "$stage/include/imgui/"
  cp "$src/imgui"/backends/imgui_impl_glfw.h "$src/imgui"/backends/imgui_impl_opengl3.h \
    "$src/imgui"/backends/imgui_impl_opengl3_loader.h "$stage/include/imgui/backends/"
  objs=()
  for f in imgui imgui_draw imgui_tables imgui_widgets imgui_demo misc/cpp/imgui_stdlib backends/imgui_impl_glfw \
    backends/imgui_impl_opengl3; do
    o="$obj/$(basename "$f").o"
    "$cxx" -O2 -std=c++17 -I"$src/imgui" -I"$stage/include" -c "$src/imgui/$f.cpp" -o "$o" &
    objs+=("$o")
  done
  wait
  "$ar" rcs "$stage/lib/libimgui.a" "${objs[@]}"
fi

if [ ! -f "$stage/build/stb/stb_image_resize.o" ]; then
  echo "» building stb for Windows"
  mkdir -p "$stage/build/stb" "$stage/lib"
  objs=()
  for lib in image image_resize; do
    upper=$(echo "$lib" | tr a-z A-Z)
    printf '#define STB_%s_IMPLEMENTATION\n#include <stb_%s.h>\n' "$upper" "$lib" > "$stage/build/stb/stb_$lib.c"
    "$cc" -O2 -I"$stage/include/stb" -c "$stage/build/stb/stb_$lib.c" -o "$stage/build/stb/stb_$lib.o"
    objs+=("$stage/build/stb/stb_$lib.o")
  done
  rm -f "$stage/lib/libstb.a"
  "$ar" rcs "$stage/lib/libstb.a" "${objs[@]}"
fi

if [ ! -f "$stage/lib/libgtest_main.a" ]; then
  echo "» building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$stage/build/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$stage/build/gtest" -j"$jobs" >/dev/null
  cmake --install "$stage/build/gtest" >/dev/null
fi
