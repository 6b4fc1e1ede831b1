#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing (quietly; nothing when all are there).
# One dpkg query covers the whole list. A package left half-installed by an interrupted run counts
# as missing, and dpkg's own unfinished work is completed before anything is installed.
set -euo pipefail
[ $# -gt 0 ] || exit 0
declare -A status=()
while IFS=$'\t' read -r name state; do
  status[$name]=$state
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "$@" 2>/dev/null || true)
missing=()
for p in "$@"; do
  [ "${status[$p]:-}" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
echo "» installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" dpkg --configure -a >/dev/null
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
