#!/usr/bin/env bash
# Start-up cost: `brenvik version` and `brenvik devices` against a trivial C program run the same
# way. Prints the mean wall time of each and the ratio (target: at most 2x).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe="${BRENVIK_BUILD_DIR:-$root/build}/brenvik"
[ -x "$exe" ] || { echo "build first: scripts/setup.sh" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include <stdio.h>\nint main(void){puts("x");return 0;}\n' > "$tmp/trivial.c"
cc -O2 "$tmp/trivial.c" -o "$tmp/trivial"
cp "$exe" "$tmp/brenvik"
cd "$tmp"
hyperfine -N --warmup 20 --runs 300 --export-json "$tmp/r.json" \
  "$tmp/trivial" "$tmp/brenvik version" "$tmp/brenvik devices" >/dev/null
python3 - "$tmp/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x in r:
    print(f"{x['command'].split('/')[-1]:<20} {x['mean']*1e3:7.3f} ms   ratio {x['mean']/base:5.2f}x")
PY
