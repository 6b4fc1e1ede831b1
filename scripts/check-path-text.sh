#!/usr/bin/env bash
# Fails on a path made from text, or text taken from a path, outside src/platform: those go
# through path_from_utf8 / utf8_of_path (platform/paths.hpp), since the Windows standard library
# reads narrow text in the system's code page, not as UTF-8.
# Two parts: the sources are compiled (syntax only) against the Windows headers with
# scripts/path_text_check.hpp, which leaves std::filesystem::path no way to take narrow text; and
# the text-from-path members are looked for by name. A source is compiled again only when its
# object file is newer than its last check.
# Usage: check-path-text.sh WINDOWS_BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-path-text.sh WINDOWS_BUILD_FOLDER}
stamps="$build/path-text-check"
mkdir -p "$stamps"

failed=0
# Text from a path: path::string() and its kin give the system's code page on Windows.
if grep -rnE --include='*.cpp' --include='*.hpp' '\.(generic_)?string\(\)|u8string|fmt/std\.h' "$root/src" |
  grep -v "^$root/src/platform/"; then
  echo "✗ text from a path outside src/platform: use utf8_of_path (platform/paths.hpp)" >&2
  failed=1
fi

# Path from text: one syntax-only compile per source, one per core.
python3 - "$root" "$build" "$stamps" <<'PY' || failed=1
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
root, build, stamps = sys.argv[1:4]
check = os.path.join(root, "scripts", "path_text_check.hpp")
jobs = []
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    source = entry["file"]
    rel = os.path.relpath(source, root)
    if not rel.startswith("src/") or rel.startswith("src/platform/"):
        continue
    args = shlex.split(entry["command"])
    out = args[args.index("-o") + 1]
    obj = os.path.join(entry["directory"], out)
    stamp = os.path.join(stamps, rel.replace("/", "_") + ".ok")
    if os.path.exists(stamp) and os.path.exists(obj) and os.path.getmtime(stamp) >= os.path.getmtime(obj) \
            and os.path.getmtime(stamp) >= os.path.getmtime(check):
        continue
    i = args.index("-o")
    args = args[:i] + args[i + 2:]
    args = [a for a in args if a != "-c"] + ["-fsyntax-only", "-include", check]
    jobs.append((rel, args, entry["directory"], stamp))

def run(job):
    rel, args, cwd, stamp = job
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if r.returncode == 0:
        open(stamp, "w").close()
    return rel, r

bad = 0
with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
    for rel, r in pool.map(run, jobs):
        if r.returncode != 0:
            bad += 1
            # The errors, and the lines of ours that led into the library's headers.
            lines = [l for l in r.stderr.splitlines()
                     if ": error: " in l or (l.startswith(root + "/src/") and "required from here" in l)]
            print("✗ " + rel + "\n" + "\n".join(lines[:20]), file=sys.stderr)
if bad:
    print("✗ {} source(s) make a path from text outside src/platform: use path_from_utf8 (platform/paths.hpp)"
          .format(bad), file=sys.stderr)
    sys.exit(1)
PY
exit $failed
