#!/usr/bin/env bash
# Image search over a tree of 50,000 files, 5 folder levels deep (with feeds/tree/ipsw folders that
# must be skipped), against an equivalent `find` run measured the same way in the same run.
# Prints the mean wall time of each and the ratio (target: at most 1.5x).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRENVIK_BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || { echo "build first: scripts/setup.sh" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
cmake --build "$build" --target bench_image_search >/dev/null
exe="$build/bench_image_search"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree="$tmp/root"

# 10 x 10 x 10 x 10 folders on levels 1-4, each with 4 files and one level-5 folder holding one
# file: 50,000 files. One in 500 is a boot.img; skipped folders hold boot.img files too.
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for a in range(10):
    for b in range(10):
        for c in range(10):
            for d in range(10):
                leaf = os.path.join(root, f"a{a}", f"b{b}", f"c{c}", f"d{d}")
                os.makedirs(os.path.join(leaf, "e"))
                for k in range(4):
                    name = "boot.img" if n % 500 == 0 else f"file{k}.bin"
                    open(os.path.join(leaf, name), "w").close()
                    n += 1
                open(os.path.join(leaf, "e", "boot.img" if n % 500 == 0 else "part.img"), "w").close()
                n += 1
for skipped in ("feeds", "tree", "ipsw"):
    d = os.path.join(root, "a0", skipped, "x")
    os.makedirs(d)
    open(os.path.join(d, "boot.img"), "w").close()
print(f"{n} files", file=sys.stderr)
PY

# The same answer from both (the newest match; find's listing sorted by time).
ours=$("$exe" "$tree" boot.img 5)
theirs=$(find "$tree" -maxdepth 6 -type d \( -name feeds -o -name tree -o -name ipsw \) -prune -o \
  -type f -name boot.img -printf '%T@ %p\n' | sort -s -k1,1nr | head -1 | cut -d' ' -f2-)
echo "newest: $ours (find: $theirs)"

hyperfine -N --warmup 5 --runs 40 --export-json "$tmp/r.json" \
  "find $tree -maxdepth 6 -type d ( -name feeds -o -name tree -o -name ipsw ) -prune -o -type f -name boot.img -printf %T@_%p\n" \
  "$exe $tree boot.img 5" >/dev/null
python3 - "$tmp/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x, label in zip(r, ("find", "brenvik search")):
    print(f"{label:<16} {x['mean']*1e3:8.2f} ms ± {x['stddev']*1e3:5.2f}   ratio {x['mean']/base:5.2f}x")
PY
