#!/usr/bin/env bash
# Builds local stand-ins for the three source repositories of the sheng tablet under $1, for
# `setup` and `build` tests over file:// addresses:
#   Tolvex        core, with submodules drivers/Adreno740, drivers/RamBlock, kits/XnuPrelink
#                 and the `tolvex` tool (bootimg, build userdata)
#   Tolvex-sheng  device port, with submodule drivers/ShengUfs, scripts/package.sh and the
#                 preparation scripts
#   uefi-sheng    firmware
# Tolvex and Tolvex-sheng get a second commit after the one a profile pins, so that a pinned
# checkout is told apart from the tip. Prints "NAME REV" for the pinned commits.
# The tools write small but well-formed images (a boot image with a v4 header, a raw root image)
# into the build output layout of the real ones: out/sheng/ipados-27.0.1/release/{boot,userdata}.
set -euo pipefail
root=$1
mkdir -p "$root"
cd "$root"
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=Test GIT_COMMITTER_EMAIL=test@example.org
git_() { git -c protocol.file.allow=always -c init.defaultBranch=main "$@"; }

plain_repo() {  # name file text
  git_ init -q "$1"
  printf '%s\n' "$3" > "$1/$2"
  git_ -C "$1" add -A
  git_ -C "$1" commit -q -m "$1: first"
}

plain_repo Adreno740 README.md "GPU driver"
plain_repo RamBlock README.md "RAM disk driver"
plain_repo XnuPrelink README.md "prelink kit"
plain_repo ShengUfs README.md "UFS driver"
plain_repo uefi-sheng README.md "firmware"

# --- Tolvex
git_ init -q Tolvex
cat > Tolvex/tolvex <<'PY'
#!/usr/bin/env python3
# Stand-in for the core's tool: needs the sheng board description (added by brenvik's patch).
# Writes where the real tool does: out/sheng/<system and version>/release, the boot image in its
# folder boot and the root image in userdata.
import os, struct, sys
SYSTEMS = {"27": "ipados-27.0.1", "26": "ipados-26.5.2", "17": "ipados-17.7.11", "macos-27": "macos-27.3"}
args = sys.argv[1:]
os_id = args[args.index("--os") + 1]
if os_id not in SYSTEMS:
    sys.exit("tolvex: unknown system " + os_id)
out = os.path.join("out", "sheng", SYSTEMS[os_id], "release")
if args[0] == "out-dir":
    print(out)
    sys.exit(0)
if not os.path.isfile("devices/sheng/board.toml"):
    sys.exit("tolvex: devices/sheng/board.toml missing")
def place(folder, name, data):
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    with open(os.path.join(out, folder, name), "wb") as f:
        f.write(data)
if args[:2] == ["build", "userdata"]:
    place("userdata", "userdata-root.img", b"\x5a" * 8192 + bytes(1 << 20) + b"\xa5" * 4096)
elif args[0] == "bootimg":
    hdr = bytearray(4096)
    hdr[0:8] = b"ANDROID!"
    struct.pack_into("<II", hdr, 8, 5000, 3000)
    struct.pack_into("<I", hdr, 40, 4)
    place("boot", "boot-sheng.img", bytes(hdr) + b"K" * 8192 + b"R" * 4096)
else:
    sys.exit("tolvex: unknown command")
PY
chmod +x Tolvex/tolvex
for sub in drivers/Adreno740:Adreno740 drivers/RamBlock:RamBlock kits/XnuPrelink:XnuPrelink; do
  git_ -C Tolvex submodule add -q "file://$root/${sub#*:}" "${sub%%:*}"
done
git_ -C Tolvex add -A
git_ -C Tolvex commit -q -m "Tolvex: first"
tolvex_rev=$(git -C Tolvex rev-parse HEAD)
echo later > Tolvex/later.txt
git_ -C Tolvex add -A
git_ -C Tolvex commit -q -m "Tolvex: later"

# --- Tolvex-sheng
git_ init -q Tolvex-sheng
mkdir -p Tolvex-sheng/scripts Tolvex-sheng/drivers/Ath12kWifi/tools Tolvex-sheng/drivers/QcomIris/tools
cat > Tolvex-sheng/scripts/extract-files.py <<'PY'
open("../prepared.txt", "a").write("extract-files\n")
PY
for d in Ath12kWifi QcomIris; do
  printf 'open("../../../prepared.txt", "a").write("fetch-sources %s\\n")\n' "$d" > "Tolvex-sheng/drivers/$d/tools/fetch-sources.py"
done
cat > Tolvex-sheng/scripts/package.sh <<'SH'
#!/usr/bin/env bash
# Stand-in for the port's packaging: records what it was given, then builds the boot image and
# the package manifest with the core's tool.
set -euo pipefail
[ -f brenvik/package.env ] || { echo "package.sh: brenvik/package.env missing" >&2; exit 1; }
os=""; uefi=""; rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --os) os=$2; shift 2;;
    --uefi) uefi=$2; shift 2;;
    *) rest+=("$1"); shift;;
  esac
done
[ -f "$uefi/Brenvik/Sheng.dsc.inc" ] || { echo "package.sh: firmware not patched" >&2; exit 1; }
{
  echo "os=$os"
  echo "extra=${rest[*]-}"
  echo "TOLVEX_UEFI=${TOLVEX_UEFI-}"
  echo "TOLVEX_UNIQUE_CHIP_ID=${TOLVEX_UNIQUE_CHIP_ID-}"
  echo "TOLVEX_IPSW=${TOLVEX_IPSW-}"
  echo "PATH=$PATH"
} > ../package-record.txt
cd ../Tolvex
python3 tolvex bootimg -D ../Tolvex-sheng --os "$os" --uefi "$uefi"
echo '{"device": "sheng"}' > "$(python3 tolvex out-dir --os "$os")/package.manifest.json"
SH
git_ -C Tolvex-sheng submodule add -q "file://$root/ShengUfs" drivers/ShengUfs
git_ -C Tolvex-sheng add -A
git_ -C Tolvex-sheng commit -q -m "Tolvex-sheng: first"
sheng_rev=$(git -C Tolvex-sheng rev-parse HEAD)
echo later > Tolvex-sheng/later.txt
git_ -C Tolvex-sheng add -A
git_ -C Tolvex-sheng commit -q -m "Tolvex-sheng: later"

echo "Tolvex $tolvex_rev"
echo "Tolvex-sheng $sheng_rev"
