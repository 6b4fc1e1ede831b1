#!/usr/bin/env python3
"""Build-host helper for the sheng tablet (SM8550), run by brenvik's build steps.

  sheng.py bootimg [--out DIR]
      Checks the boot image that the project's tools left under DIR (default out/sheng,
      run from the Tolvex folder) and places it as boot.img beside it, where
      `brenvik install` looks for it.
  sheng.py root [--out DIR]
      Turns the raw root image userdata-root.img into userdata-root.sparse.img, the
      Android sparse form that fastboot writes (uses img2simg).
  sheng.py log [--save DIR] [--lines N]
      Reads the boot log kept in the last 32 MiB of the tolvex partition, through adb
      while the tablet runs TWRP, saves it under DIR (default ../logs) and prints the end.

Every failure ends with a message on standard error and exit status 1; nothing half-written
is left in place of a good file.
"""

import argparse
import datetime
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

DEVICE = "sheng"

# What the project's tools leave in the output folder, and what brenvik looks for.
BUILT_BOOT_NAME = "boot-sheng.img"
BOOT_NAME = "boot.img"
RAW_ROOT_NAME = "userdata-root.img"
SPARSE_ROOT_NAME = "userdata-root.sparse.img"

# The output folder is searched this deep (out/sheng/<os>/<config>/... stays well inside).
SEARCH_DEPTH = 4

BOOT_MAGIC = b"ANDROID!"
SPARSE_MAGIC = 0xED26FF3A

# The boot loader keeps its log in a ring at the end of the macOS root partition.
LOG_PARTITION = "tolvex"
# The block path the tablet reports goes back into its shell: only plain device paths pass.
BLOCK_PATH = re.compile(r"/dev/[A-Za-z0-9._/+-]+")
LOG_REGION = 32 * 1024 * 1024
LOG_BLOCK = 4096


# Control characters other than line feed, tab and carriage return, DEL and the C1 controls: the
# phone's log and adb's answers pass through here to a terminal, which such characters would steer.
CONTROL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]")


class HelperError(Exception):
    pass


def shown(text):
    """Text as it may reach the user: every control character above as U+FFFD (text read from
    bytes is decoded with U+FFFD for what is not UTF-8 already)."""
    return CONTROL.sub("\ufffd", text)


def say(text, file=None):
    print(shown(text), file=file or sys.stdout, flush=True)


def newest_file(folder, name, depth=SEARCH_DEPTH):
    """The newest regular file called `name` below `folder`, links not followed."""
    found = []

    def walk(path, level):
        try:
            entries = sorted(os.scandir(path), key=lambda e: e.name)
        except OSError:
            return
        for entry in entries:
            if entry.is_symlink():
                continue
            if entry.is_dir(follow_symlinks=False):
                if level < depth:
                    walk(entry.path, level + 1)
            elif entry.name == name and entry.is_file(follow_symlinks=False):
                found.append((entry.stat(follow_symlinks=False).st_mtime_ns, entry.path))

    walk(folder, 0)
    if not found:
        return None
    return max(found, key=lambda item: item[0])[1]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def align(value, page):
    return (value + page - 1) // page * page


def check_boot_image(path):
    """Reads the Android boot image header and returns a one-line description.

    Header versions 0-2 carry their page size; versions 3 and 4 use 4096-byte pages.
    The kernel must be present and every section the header declares must fit in the file.
    """
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        header = f.read(1660)
    if len(header) < 48 or header[:8] != BOOT_MAGIC:
        raise HelperError(f"{path} không phải ảnh boot Android (thiếu chữ ký ANDROID!)")
    version = struct.unpack_from("<I", header, 40)[0]
    if version > 4:
        raise HelperError(f"{path}: phiên bản header boot {version} không được hỗ trợ")
    if version <= 2:
        kernel, _, ramdisk, _, second, _, _, page = struct.unpack_from("<8I", header, 8)
        if page == 0 or page & (page - 1):
            raise HelperError(f"{path}: kích thước trang {page} không hợp lệ")
        need = page + align(kernel, page) + align(ramdisk, page) + align(second, page)
    else:
        kernel, ramdisk = struct.unpack_from("<2I", header, 8)
        page = 4096
        need = page + align(kernel, page) + align(ramdisk, page)
        if version == 4 and len(header) >= 1584:
            need += align(struct.unpack_from("<I", header, 1580)[0], page)
    if kernel == 0:
        raise HelperError(f"{path}: ảnh boot không có kernel")
    if need > size:
        raise HelperError(f"{path}: header khai báo {need} byte nhưng file chỉ có {size} byte (file bị cắt?)")
    return f"header v{version}, kernel {kernel} byte, ramdisk {ramdisk} byte, tổng {size} byte"


def copy_replacing(src, dst):
    """Copies through a temporary file so a failed copy never replaces a good image."""
    tmp = dst + ".part"
    try:
        shutil.copyfile(src, tmp)
        os.replace(tmp, dst)
    except OSError as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise HelperError(f"Không ghi được {dst}: {e.strerror or e}")


def cmd_bootimg(args):
    args.out = os.path.abspath(args.out)
    if not os.path.isdir(args.out):
        raise HelperError(f"Chưa có thư mục build {args.out}: bước build của dự án chưa chạy xong?")
    built = newest_file(args.out, BUILT_BOOT_NAME)
    if built is None:
        raise HelperError(f"Không thấy {BUILT_BOOT_NAME} trong {args.out}")
    info = check_boot_image(built)
    target = os.path.join(os.path.dirname(built), BOOT_NAME)
    copy_replacing(built, target)
    say(f"✓ {BOOT_NAME}: {info}")
    say(f"  {os.path.abspath(target)}")
    say(f"  sha256 {sha256_of(target)}")


def find_img2simg():
    tool = os.environ.get("IMG2SIMG") or shutil.which("img2simg")
    if not tool:
        raise HelperError("Không thấy img2simg. Cài gói android-sdk-libsparse-utils (Debian/Ubuntu) "
                          "hoặc đặt biến IMG2SIMG trỏ tới nó.")
    return tool


def cmd_root(args):
    args.out = os.path.abspath(args.out)
    if not os.path.isdir(args.out):
        raise HelperError(f"Chưa có thư mục build {args.out}: bước build của dự án chưa chạy xong?")
    raw = newest_file(args.out, RAW_ROOT_NAME)
    if raw is None:
        raise HelperError(f"Không thấy {RAW_ROOT_NAME} trong {args.out}")
    if os.path.getsize(raw) == 0:
        raise HelperError(f"{raw} rỗng")
    tool = find_img2simg()
    target = os.path.join(os.path.dirname(raw), SPARSE_ROOT_NAME)
    tmp = target + ".part"
    say(f"» {os.path.basename(tool)} {raw} {target}")
    try:
        done = subprocess.run([tool, raw, tmp])
    except OSError as e:
        raise HelperError(f"Không chạy được {tool}: {e.strerror or e}")
    try:
        if done.returncode != 0:
            raise HelperError(f"img2simg thất bại (mã {done.returncode})")
        with open(tmp, "rb") as f:
            head = f.read(4)
        if len(head) < 4 or struct.unpack("<I", head)[0] != SPARSE_MAGIC:
            raise HelperError(f"{tmp} không phải ảnh sparse Android")
        os.replace(tmp, target)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    say(f"✓ {SPARSE_ROOT_NAME}: {os.path.getsize(target)} byte (ảnh gốc {os.path.getsize(raw)} byte)")
    say(f"  {os.path.abspath(target)}")


def adb_path():
    tool = os.environ.get("XNU_ADB") or shutil.which("adb")
    if not tool:
        raise HelperError("Không thấy adb. Cài Android platform tools hoặc đặt biến XNU_ADB.")
    return tool


def adb(tool, *args, binary=False):
    try:
        done = subprocess.run([tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise HelperError(f"Không chạy được adb: {e.strerror or e}")
    if done.returncode != 0:
        detail = done.stderr.decode("utf-8", "replace").strip()
        raise HelperError(f"adb {' '.join(args)} thất bại" + (f": {detail}" if detail else ""))
    return done.stdout if binary else done.stdout.decode("utf-8", "replace").strip()


def decode_log(region):
    """The log text: the boot loader writes lines from the start of the region and leaves the
    rest erased (zero or 0xff bytes)."""
    end = len(region)
    while end > 0 and region[end - 1] in (0, 0xFF):
        end -= 1
    text = region[:end].replace(b"\x00", b"").decode("utf-8", "replace")
    return text.replace("\r\n", "\n")


def cmd_log(args):
    tool = adb_path()
    state = adb(tool, "get-state")
    if state != "recovery":
        raise HelperError(f"Máy không ở recovery (adb báo '{state}'). Khởi động vào TWRP rồi chạy lại.")
    device = adb(tool, "shell", f"readlink -f /dev/block/by-name/{LOG_PARTITION}")
    if not device.startswith("/dev/"):
        raise HelperError(f"Không thấy phân vùng {LOG_PARTITION} trên máy")
    if not BLOCK_PATH.fullmatch(device):
        raise HelperError(f"Máy báo đường dẫn phân vùng {LOG_PARTITION} lạ: '{device}'")
    size_text = adb(tool, "shell", f"blockdev --getsize64 {device}")
    try:
        size = int(size_text)
    except ValueError:
        raise HelperError(f"Không đọc được kích thước {device}: '{size_text}'")
    if size < LOG_REGION or size % LOG_BLOCK:
        raise HelperError(f"Phân vùng {LOG_PARTITION} ({size} byte) không chứa vùng nhật ký 32 MiB")
    skip = (size - LOG_REGION) // LOG_BLOCK
    count = LOG_REGION // LOG_BLOCK
    region = adb(tool, "exec-out", f"dd if={device} bs={LOG_BLOCK} skip={skip} count={count} 2>/dev/null",
                 binary=True)
    if len(region) != LOG_REGION:
        raise HelperError(f"Chỉ đọc được {len(region)}/{LOG_REGION} byte nhật ký")
    text = decode_log(region)
    if not text.strip():
        say("Vùng nhật ký trống: máy chưa ghi lần khởi động nào.")
        return
    os.makedirs(args.save, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    target = os.path.join(args.save, f"boot-{stamp}.log")
    with open(target, "w", encoding="utf-8") as f:
        f.write(text if text.endswith("\n") else text + "\n")
    lines = text.rstrip("\n").split("\n")
    for line in lines[-args.lines:] if args.lines > 0 else []:
        say(line)
    say(f"✓ Nhật ký khởi động ({len(lines)} dòng) đã lưu ở {os.path.abspath(target)}")


def main(argv):
    parser = argparse.ArgumentParser(prog="sheng.py", description=f"Công cụ build cho máy {DEVICE}")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("bootimg", help="kiểm tra và đặt boot.img")
    p.add_argument("--out", default=os.path.join("out", DEVICE))
    p.set_defaults(run=cmd_bootimg)
    p = sub.add_parser("root", help="đổi ảnh root sang dạng sparse")
    p.add_argument("--out", default=os.path.join("out", DEVICE))
    p.set_defaults(run=cmd_root)
    p = sub.add_parser("log", help="đọc nhật ký khởi động qua TWRP")
    p.add_argument("--save", default=os.path.join("..", "logs"))
    p.add_argument("--lines", type=int, default=80)
    p.set_defaults(run=cmd_log)
    args = parser.parse_args(argv)
    try:
        args.run(args)
    except HelperError as e:
        say(f"sheng.py: {e}", sys.stderr)
        return 1
    except OSError as e:
        # A folder or file the script could not read or write: say which, without a traceback.
        where = f"{e.filename}: " if e.filename else ""
        say(f"sheng.py: {where}{e.strerror or e}", sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
