#!/usr/bin/env bash
# A short run of one fuzz target over its seed corpus. Fails when the target crashes, finds a
# fault, or did not run; skipped (status 77) only when this machine has no clang libFuzzer.
set -uo pipefail
fuzz_build=$1
name=$2
here=$(cd "$(dirname "$0")" && pwd)
bin="$fuzz_build/fuzz_$name"
if [ ! -x "$bin" ]; then
  if bash "$here/../scripts/fuzz_build.sh" --check; then
    echo "✗ $bin is missing although clang's libFuzzer is installed: run scripts/setup.sh" >&2
    exit 1
  fi
  echo "clang's libFuzzer is not installed: fuzz_$name skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
# New inputs go to the scratch corpus, never into the repository.
# A target's own dictionary when it has one; the TOML tokens otherwise.
dict="$here/$name.dict"
[ -f "$dict" ] || dict="$here/toml.dict"
"$bin" -max_total_time=3 -dict="$dict" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$here/corpus/$name" >"$work/log" 2>&1
status=$?
if [ $status -ne 0 ] || ! grep -Eq '^Done [1-9][0-9]* runs' "$work/log"; then
  tail -n 60 "$work/log" >&2
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -f "$crash" ] && { echo "input ($(basename "$crash")), base64:" >&2; base64 "$crash" >&2; }
  done
  echo "✗ fuzz_$name: status $status" >&2
  exit 1
fi
grep -E '^Done ' "$work/log"
