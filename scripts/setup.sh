#!/usr/bin/env bash
# Installs what the build needs (Debian packages, the two UI fonts) and builds brenvik.
# Idempotent: with everything in place it only runs an incremental build.
set -euo pipefail
# Builtins only wherever the work is already done: each started program costs time on a busy machine.
here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
cd "$here/.."
root=$PWD

packages=(
  g++ cmake ninja-build pkg-config git python3
  libfmt-dev libtomlplusplus-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libpng-dev libturbojpeg0-dev zlib1g-dev libgtest-dev
  fonts-droid-fallback python3-fonttools
  adb fastboot android-sdk-libsparse-utils mtools dosfstools
  xvfb xauth x11-apps xdotool imagemagick tesseract-ocr tesseract-ocr-vie
  clang-16 libclang-rt-16-dev
)
# The package check is remembered until dpkg's database or this list changes.
[ -d "$root/.deps" ] || mkdir -p "$root/.deps"
packages_stamp="$root/.deps/packages.checked"
checked_list=
[ -f "$packages_stamp" ] && read -r checked_list <"$packages_stamp"
if [ "$checked_list" != "${packages[*]}" ] || [ /var/lib/dpkg/status -nt "$packages_stamp" ] ||
  ! command -v npm >/dev/null 2>&1; then
  # npm may come with a Node.js that was installed some other way.
  npm_package=()
  command -v npm >/dev/null 2>&1 || npm_package=(npm)
  "$root/scripts/install-packages.sh" "${packages[@]}" "${npm_package[@]}"
  echo "${packages[*]}" >"$packages_stamp"
fi

# The window's fonts: Be Vietnam Pro (SIL OFL) from a pinned npm package, checked by digest.
font_pkg="@expo-google-fonts/be-vietnam-pro"
font_ver="0.4.1"
fonts_dir="$root/.deps/fonts"
declare -A font_sha=(
  [BeVietnamPro_400Regular.ttf]=cb6f53d6fd56316356c55b067474d9621c27b7182b124063b8f6eab6acef63bd
  [BeVietnamPro_600SemiBold.ttf]=04db63d2a82dd4bb35ba25e00dab1d12febcd0e917856b174b71a24d6f0c9afa
)
# Digests are checked once; the stamp then stands for them while no font is newer than it, so a
# run with nothing to do reads no font.
font_stamp="$fonts_dir/.verified"
fonts_ok() {
  local f stamped=1
  for f in "${!font_sha[@]}"; do
    [ -f "$fonts_dir/$f" ] || return 1
    [ "$font_stamp" -nt "$fonts_dir/$f" ] || stamped=0
  done
  [ $stamped -eq 0 ] || return 0
  for f in "${!font_sha[@]}"; do
    [ "$(sha256sum "$fonts_dir/$f" | cut -d' ' -f1)" = "${font_sha[$f]}" ] || return 1
  done
  : >"$font_stamp"
}
if ! fonts_ok; then
  echo "» fetching fonts $font_pkg@$font_ver"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "$font_pkg@$font_ver" >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$tmp" package/400Regular/BeVietnamPro_400Regular.ttf package/600SemiBold/BeVietnamPro_600SemiBold.ttf
  mkdir -p "$fonts_dir"
  for f in "${!font_sha[@]}"; do
    src=$(find "$tmp/package" -name "$f")
    got=$(sha256sum "$src" | cut -d' ' -f1)
    if [ "$got" != "${font_sha[$f]}" ]; then
      echo "✗ $f: SHA-256 $got, expected ${font_sha[$f]}" >&2
      exit 1
    fi
    cp "$src" "$fonts_dir/$f"
  done
  : >"$font_stamp"
fi

# The Windows build (scripts/build-windows.sh) needs the packages and fonts but not this build.
[ -z "${BRENVIK_SETUP_NO_BUILD:-}" ] || exit 0

build_dir="${BRENVIK_BUILD_DIR:-$root/build}"
build_type="${BRENVIK_BUILD_TYPE:-RelWithDebInfo}"
# Configured once, and again when the build type asked for is not the one in the cache.
configured_type=
if [ -f "$build_dir/build.ninja" ] && [ -f "$build_dir/CMakeCache.txt" ]; then
  while IFS= read -r line; do
    case $line in
      CMAKE_BUILD_TYPE:*) configured_type=${line#*=}; break ;;
    esac
  done <"$build_dir/CMakeCache.txt"
fi
if [ "$configured_type" != "$build_type" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
if ! out=$(cmake --build "$build_dir" -- -j"$(nproc)" 2>&1); then
  echo "$out" >&2
  exit 1
fi

# The fuzz targets, with clang's libFuzzer, in a build folder of their own.
if ! out=$("$root/scripts/fuzz_build.sh" "$build_dir/fuzz" 2>&1); then
  echo "$out" >&2
  exit 1
fi
