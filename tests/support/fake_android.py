#!/usr/bin/env python3
"""Fake Android platform tools for the tests: one implementation behind `fake_adb` and
`fake_fastboot` (thin launchers next to this file). Point XNU_ADB / XNU_FASTBOOT at the launchers
and FAKE_ANDROID_STATE at a JSON state file. Every call appends one line to the call log and may
change the state (devices appear, disappear, counters run down), which is written back.

Extend this file when a test needs more of the phone; do not copy it.

Call log
--------
One JSON array per line: the tool name ("adb" or "fastboot") followed by the arguments exactly as
received, e.g. ["fastboot", "-S", "256M", "flash", "tolvex", "/tmp/x/root.img"]. The log path is
the state's "log" key, or the state file's path with ".log" appended.

State file (every key optional)
-------------------------------
{
  "log": "/path/calls.log",

  "adb": {
    "devices": [{"serial": "A1", "state": "device"}],   # `adb devices`; states: device,
                                                        # unauthorized, recovery, offline, ...
    "devices_text": "...",        # exact stdout of `adb devices` (replaces the listing)
    "props": {"ro.product.device": "sheng"},            # `shell getprop NAME` (one device)
    "reboot_bootloader": {
      "exit": 0,                  # non-zero: the reboot fails with this status, nothing changes
      "fastboot_after_polls": 2   # the device leaves adb and shows in `fastboot devices` after this
                                  # many empty listings (absent: it never shows up)
    },
    "install": {"exit": 0, "stdout": "Performing Streamed Install\nSuccess\n", "stderr": ""},
    "root": "/host/folder",       # the device's file system for push and shell (default: the
                                  # folder "device-root" beside the state file)
    "partitions": {               # block devices for the recovery shell, backed by host files
      "ipados": "/host/ipados.img",                     # shortest form: the backing file
      "tolvex": {"file": "/host/tolvex.img", "block": "sda21"},
      "odd": {"file": "/host/odd.img", "link": "/mnt/odd",      # `readlink -f` of the by-name link
              "size_text": "16 MiB",                            # prints this; `blockdev
                                                                # --getsize64` prints this
              "fail_writes": true}                              # writes fail with an I/O error
    }
  },

  "fastboot": {
    "devices": [{"serial": "F1", "state": "fastboot"}],  # `fastboot devices` (state defaults to
                                                         # fastboot)
    "devices_text": "...",        # exact stdout of `fastboot devices`
    "pending": [{"serial": "F1", "polls": 2}],  # devices that show up after that many listings
                                                # (the adb reboot and `reboot bootloader` add here)
    "vars": {"product": "sheng", "unlocked": "yes", "partition-size:tolvex": "0x100000000"},
    "getvar_prefix": "(bootloader) ",  # written before "NAME: VALUE" (default: nothing)
    "getvar_raw": {"unlocked": "text"},  # exact standard error for `getvar NAME`, exit status 0
    "boot_failures": 1,           # the next N `boot` calls are refused (counted down)
    "flash_fail": false,          # true: every `flash` is refused
    "flash_to": {"tolvex": "/host/file"},  # a successful flash copies the image there
    "reboot_polls": 1,            # after `reboot bootloader` the device is gone for N listings
    "reboot_exit": 0,             # non-zero: `reboot bootloader` fails with this status
    "send_seconds": 0.01,         # how long each download takes
    "version_text": "fastboot version 35.0.0-fake\n"
  }
}

fastboot speaks as fastboot 29 does
-----------------------------------
Everything on standard error, except the `devices` listing and `--version` (standard output). A
step prints its status padded to 50 columns and a space without a line end, and "OKAY [  0.010s]"
or "FAILED (...)" with the line end once it is over; a download is such a step. `getvar` prints
"NAME: VALUE", or the padded "getvar:NAME" and "FAILED (remote: '...')", then "Finished. Total
time: ...", and exits 0 either way. `boot` refuses a file shorter than a boot image header
("cannot load 'x': too short"). `-S SIZE flash` sends an image larger than SIZE as numbered
Android sparse pieces ("Sending sparse 'P' 1/2 (262140 KB)"), a smaller one in one piece
("Sending 'P' (1024 KB)"). With no device in "devices", every command but `devices` and
`--version` prints "< waiting for any device >" (or the serial) and waits, without end, until the
state holds a device, as the real tool does.

The recovery shell
------------------
`adb [-s SERIAL] get-state` prints the device's state; `exec-out` is the same as `shell`.
`adb [-s SERIAL] shell TEXT...` joins the words after `shell` with spaces and runs them in a small
shell: `;`, `&&`, `||`, pipelines `|`, redirections `>`, `>>`, `2>/dev/null`, `2>&1`, single and
double quotes. Commands: readlink [-f|-e], blockdev --getsize64, dd (if= of= bs= skip= seek= count=
conv=notrunc,fsync), sha256sum, head -c, cat, rm [-f], getprop, echo, true, false, sync.
`/dev/block/by-name/P` is a link to `/dev/block/<block>` (default sdaN, N counting from 1 in the
order of "partitions" as the file lists them; nlohmann::json writes keys sorted); the block device is the backing file and keeps its size (writing past its
end fails like a full device). `readlink -f` of an unknown by-name partition prints nothing and
fails. Every other absolute path lives below "root".
"""

import fcntl
import hashlib
import json
import os
import sys
import time

STATE_ENV = "FAKE_ANDROID_STATE"


class Exit(Exception):
    def __init__(self, code):
        self.code = code


def out(text):
    sys.stdout.write(text)


def err(text):
    sys.stderr.write(text)


# ---------------------------------------------------------------------------------------------
# State


def load_state(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    return json.loads(text) if text.strip() else {}


def save_state(path, state):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2, ensure_ascii=False)
    os.replace(tmp, path)


def log_call(state, state_path, argv):
    log = state.get("log") or state_path + ".log"
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps(argv, ensure_ascii=False) + "\n")


# ---------------------------------------------------------------------------------------------
# fastboot


def fastboot_listing(fb):
    """Runs one `fastboot devices` poll: pending devices count down, then the listing."""
    still = []
    for p in fb.get("pending", []):
        if p.get("polls", 0) <= 0:
            fb.setdefault("devices", []).append({"serial": p["serial"], "state": "fastboot"})
        else:
            p["polls"] = p.get("polls", 0) - 1
            still.append(p)
    fb["pending"] = still
    return fb.get("devices", [])


SPARSE_MAGIC = b"\x3a\xff\x26\xed"
BLOCK = 4096
# The shortest file fastboot accepts for `boot`: the size of a version-1 boot image header.
BOOT_HEADER_SIZE = 1648


def status(text):
    """fastboot's status line: the text padded to 50 columns and a space, without a line end until
    the step is over."""
    err("{:<50} ".format(text))
    sys.stderr.flush()


def okay(started):
    err("OKAY [{:7.3f}s]\n".format(time.monotonic() - started))


def finished(started):
    err("Finished. Total time: {:.3f}s\n".format(time.monotonic() - started))


def parse_limit(text):
    units = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}
    if text and text[-1].upper() in units:
        return int(text[:-1]) * units[text[-1].upper()]
    return int(text)


def sparse_pieces(size, limit):
    """The byte lengths of the pieces fastboot sends for a plain image larger than the -S limit:
    it reads the file as 4096-byte blocks of data and splits it into Android sparse files of at
    most `limit` bytes (a 28-byte header; a 12-byte chunk header for the data and for each run of
    blocks it skips before and after it). Blocks that repeat one 32-bit value, which the real tool
    sends as small fill chunks, count as data here."""
    blocks = -(-size // BLOCK)
    pieces, done = [], 0
    while done < blocks:
        lead = 12 if done else 0
        left = blocks - done
        if 28 + lead + 12 + left * BLOCK <= limit:
            pieces.append(28 + lead + 12 + left * BLOCK)
            break
        take = (limit - 28 - lead - 12 - 12) // BLOCK
        pieces.append(28 + lead + 12 + take * BLOCK + 12)
        done += take
    return pieces


def send_piece(fb, label):
    """One download: the status line at once, its end after the transfer time."""
    started = time.monotonic()
    status(label)
    time.sleep(float(fb.get("send_seconds", 0.01)))
    okay(started)


def fastboot_main(ctx, args):
    started = time.monotonic()
    serial = os.environ.get("ANDROID_SERIAL")
    while args and args[0] == "-s" and len(args) >= 2:
        serial = args[1]
        args = args[2:]
    limit = None
    if len(args) >= 2 and args[0] == "-S":
        limit = parse_limit(args[1])
        args = args[2:]
    if not args:
        err("fastboot: usage: no command\n")
        raise Exit(1)
    cmd = args[0]
    fb = ctx.state.setdefault("fastboot", {})
    if cmd == "--version":
        out(fb.get("version_text", "fastboot version 29.0.6-fake\nInstalled as {}\n".format(os.path.realpath(sys.argv[0]))))
        return 0
    if cmd == "devices":
        if "devices_text" in fb:
            out(fb["devices_text"])
            return 0
        for d in fastboot_listing(fb):
            out("{}\t{}\n".format(d["serial"], d.get("state", "fastboot")))
        return 0
    # Every other command needs the device first, and waits for it without end.
    fb = ctx.wait_for_device(serial or "any device")
    if cmd == "getvar" and len(args) == 2:
        name = args[1]
        raw = fb.get("getvar_raw", {})
        if name in raw:
            err(raw[name])
            return 0
        vars_ = fb.get("vars", {})
        if name in vars_:
            err("{}{}: {}\n".format(fb.get("getvar_prefix", ""), name, vars_[name]))
        else:
            status("getvar:" + name)
            err("FAILED (remote: 'GetVar Variable Not found')\n")
        finished(started)
        return 0  # fastboot 29 ends a failed getvar with status 0 too
    if cmd == "boot" and len(args) == 2:
        data = load_image(args[1])
        if len(data) < BOOT_HEADER_SIZE:
            err("fastboot: error: cannot load '{}': too short\n".format(args[1]))
            return 1
        # A file that is not a boot image is wrapped in one: a 2048-byte header page and the
        # kernel padded to whole pages.
        sent = len(data) if data.startswith(b"ANDROID!") else 2048 + -(-len(data) // 2048) * 2048
        send_piece(fb, "Sending 'boot.img' ({} KB)".format(sent // 1024))
        step = time.monotonic()
        status("Booting")
        if fb.get("boot_failures", 0) > 0:
            fb["boot_failures"] -= 1
            err("FAILED (remote: 'boot failed')\nfastboot: error: Command failed\n")
            return 1
        okay(step)
        finished(started)
        return 0
    if cmd == "reboot" and args[1:] == ["bootloader"]:
        code = fb.get("reboot_exit", 0)
        step = time.monotonic()
        status("Rebooting into bootloader")
        if code:
            err("FAILED (Status read failed (Connection reset by peer))\nfastboot: error: Command failed\n")
            return code
        okay(step)
        finished(started)
        polls = fb.get("reboot_polls", 1)
        gone = fb.get("devices", [])
        fb["devices"] = []
        for d in gone:
            fb.setdefault("pending", []).append({"serial": d["serial"], "polls": polls})
        return 0
    if cmd == "flash" and len(args) == 3:
        part = args[1]
        data = load_image(args[2])
        sparse = data.startswith(SPARSE_MAGIC)
        if limit is not None and len(data) > limit:
            if not sparse:
                err("Invalid sparse file format at header magic\n")
            pieces = sparse_pieces(len(data), limit)
        else:
            pieces = [len(data)]
        for i, size in enumerate(pieces, start=1):
            if sparse or len(pieces) > 1:
                send_piece(fb, "Sending sparse '{}' {}/{} ({} KB)".format(part, i, len(pieces), size // 1024))
            else:
                send_piece(fb, "Sending '{}' ({} KB)".format(part, size // 1024))
            step = time.monotonic()
            status("Writing '{}'".format(part))
            if fb.get("flash_fail"):
                err("FAILED (remote: 'flash write failure')\nfastboot: error: Command failed\n")
                return 1
            okay(step)
        target = fb.get("flash_to", {}).get(part)
        if target:
            with open(target, "wb") as f:
                f.write(data)
        finished(started)
        return 0
    err("fastboot: usage: unknown command {}\n".format(cmd))
    return 1


def load_image(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        err("fastboot: error: cannot load '{}': {}\n".format(path, e.strerror))
        raise Exit(1)


# ---------------------------------------------------------------------------------------------
# adb


def adb_pick_device(adb, serial):
    devices = adb.get("devices", [])
    if serial is not None:
        for d in devices:
            if d["serial"] == serial:
                return d
        err("error: device '{}' not found\n".format(serial))
        raise Exit(1)
    if not devices:
        err("error: no devices/emulators found\n")
        raise Exit(1)
    if len(devices) > 1:
        err("error: more than one device/emulator\n")
        raise Exit(1)
    return devices[0]


def adb_require_usable(d):
    state = d.get("state", "device")
    if state == "unauthorized":
        err("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
            "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n")
        raise Exit(1)
    if state not in ("device", "recovery"):
        err("error: device offline\n")
        raise Exit(1)


def adb_main(state, state_path, args):
    adb = state.setdefault("adb", {})
    serial = None
    while args and args[0] == "-s" and len(args) >= 2:
        serial = args[1]
        args = args[2:]
    if not args:
        err("adb: usage: no command\n")
        return 1
    cmd = args[0]
    if cmd == "devices":
        if "devices_text" in adb:
            out(adb["devices_text"])
            return 0
        out("List of devices attached\n")
        for d in adb.get("devices", []):
            out("{}\t{}\n".format(d["serial"], d.get("state", "device")))
        out("\n")
        return 0
    if cmd == "reboot" and args[1:] == ["bootloader"]:
        d = adb_pick_device(adb, serial)
        adb_require_usable(d)
        rb = adb.get("reboot_bootloader", {})
        if rb.get("exit", 0):
            err("adb: reboot failed\n")
            return rb["exit"]
        adb["devices"] = [x for x in adb.get("devices", []) if x is not d]
        if "fastboot_after_polls" in rb:
            fb = state.setdefault("fastboot", {})
            fb.setdefault("pending", []).append({"serial": d["serial"], "polls": rb["fastboot_after_polls"]})
        return 0
    if cmd == "install":
        try:
            d = adb_pick_device(adb, serial)
        except Exit:
            # adb 29 says it first on standard output, then why it failed, and ends with 255.
            out("Performing Push Install\nadb: error: failed to get feature set: {}".format(
                "device '{}' not found\n".format(serial) if serial else "no devices/emulators found\n"))
            raise Exit(255)
        adb_require_usable(d)
        inst = adb.get("install", {})
        paths = [a for a in args[1:] if not a.startswith("-")]
        if not paths or not os.path.isfile(paths[-1]):
            err("adb: failed to stat {}: No such file or directory\n".format(paths[-1] if paths else ""))
            return 1
        out(inst.get("stdout", "Performing Streamed Install\nSuccess\n"))
        err(inst.get("stderr", ""))
        return inst.get("exit", 0)
    if cmd == "push" and len(args) == 3:
        d = adb_pick_device(adb, serial)
        adb_require_usable(d)
        dev = Device(state, state_path)
        local, remote = args[1], args[2]
        try:
            with open(local, "rb") as f:
                data = f.read()
        except OSError as e:
            err("adb: error: cannot stat '{}': {}\n".format(local, e.strerror))
            return 1
        try:
            dev.write(remote, data, 0, truncate=True)
        except OSError as e:
            # The reason comes on standard output, before the summary line.
            out("adb: error: failed to copy '{}' to '{}': remote write failed: {}\n".format(local, remote, e.strerror))
            out("{}: 0 files pushed, 0 skipped. 100.0 MB/s ({} bytes in 0.001s)\n".format(local, len(data)))
            return 1
        out("{}: 1 file pushed, 0 skipped. 100.0 MB/s ({} bytes in 0.001s)\n".format(local, len(data)))
        return 0
    if cmd == "get-state":
        d = adb_pick_device(adb, serial)
        out("{}\n".format(d.get("state", "device")))
        return 0
    if cmd in ("shell", "exec-out"):
        # exec-out is the shell with a raw output stream; here both already are.
        d = adb_pick_device(adb, serial)
        adb_require_usable(d)
        text = " ".join(args[1:])
        sh = Shell(Device(state, state_path))
        code, stdout, stderr = sh.run(text)
        sys.stdout.buffer.write(stdout)
        sys.stdout.flush()
        sys.stderr.buffer.write(stderr)
        sys.stderr.flush()
        return code
    err("adb: unknown command {}\n".format(" ".join(args)))
    return 1


# ---------------------------------------------------------------------------------------------
# The device's file system for push and the recovery shell


class Device:
    def __init__(self, state, state_path):
        adb = state.get("adb", {})
        self.props = adb.get("props", {})
        self.root = adb.get("root") or os.path.join(os.path.dirname(os.path.abspath(state_path)), "device-root")
        self.by_name = {}  # partition name -> block path
        self.blocks = {}   # block path -> backing host file
        self.links = {}    # partition name -> what `readlink -f` prints instead of its block path
        self.size_texts = {}  # block path -> what `blockdev --getsize64` prints instead of its size
        self.failing = set()  # block paths whose writes fail with an I/O error
        for i, (name, spec) in enumerate(adb.get("partitions", {}).items(), start=1):
            if isinstance(spec, str):
                spec = {"file": spec}
            block = "/dev/block/" + spec.get("block", "sda{}".format(i))
            self.by_name[name] = block
            self.blocks[block] = spec["file"]
            if "link" in spec:
                self.links[name] = spec["link"]
            if "size_text" in spec:
                self.size_texts[block] = spec["size_text"]
            if spec.get("fail_writes"):
                self.failing.add(block)

    def resolve(self, path):
        """Follows the by-name links: the block path, or the path itself."""
        prefix = "/dev/block/by-name/"
        if path.startswith(prefix):
            name = path[len(prefix):]
            return self.by_name.get(name)
        return path

    def host(self, path):
        """(host file, is_block_device) for a device path, or raises OSError."""
        real = self.resolve(path)
        if real is None:
            raise OSError(2, "No such file or directory", path)
        if real in self.blocks:
            return self.blocks[real], True
        if real.startswith("/dev/block/"):
            raise OSError(2, "No such file or directory", path)
        return os.path.join(self.root, real.lstrip("/")), False

    def read(self, path):
        host, _ = self.host(path)
        try:
            with open(host, "rb") as f:
                return f.read()
        except OSError as e:
            # Name the device path, not the host file behind it.
            raise OSError(e.errno, e.strerror, path) from None

    def size(self, path):
        host, _ = self.host(path)
        return os.path.getsize(host)

    def write(self, path, data, offset, truncate):
        host, block = self.host(path)
        if block and self.resolve(path) in self.failing:
            raise OSError(5, "Input/output error", path)
        if block:
            size = os.path.getsize(host)
            room = max(0, size - offset)
            with open(host, "r+b") as f:
                f.seek(offset)
                f.write(data[:room])
            if len(data) > room:
                raise OSError(28, "No space left on device")
            return
        os.makedirs(os.path.dirname(host), exist_ok=True)
        mode = "r+b" if os.path.exists(host) else "w+b"
        with open(host, mode) as f:
            if truncate:
                f.truncate(offset)
            f.seek(offset)
            f.write(data)

    def remove(self, path):
        host, block = self.host(path)
        if block:
            raise OSError(1, "Operation not permitted")
        os.remove(host)


def parse_size(text):
    units = {"k": 1024, "K": 1024, "M": 1024 * 1024, "G": 1024 ** 3}
    if text and text[-1] in units:
        return int(text[:-1]) * units[text[-1]]
    return int(text)


class Shell:
    def __init__(self, device):
        self.dev = device

    # -- parsing: a list of (operator, pipeline); a pipeline is a list of commands; a command is
    #    (words, redirections)
    @staticmethod
    def tokens(text):
        toks = []
        i, n = 0, len(text)
        while i < n:
            c = text[i]
            if c in " \t\n":
                i += 1
                continue
            for op in ("&&", "||", ">>", "2>&1", "2>>", "2>", "|", ";", ">", "<"):
                if text.startswith(op, i) and (not op[0].isdigit() or i == 0 or text[i - 1] in " \t"):
                    toks.append(("op", op))
                    i += len(op)
                    break
            else:
                word = []
                while i < n and text[i] not in " \t\n|;&<>":
                    c = text[i]
                    if c in "'\"":
                        end = text.find(c, i + 1)
                        if end < 0:
                            raise ValueError("unterminated quote")
                        word.append(text[i + 1:end])
                        i = end + 1
                    elif c == "\\" and i + 1 < n:
                        word.append(text[i + 1])
                        i += 2
                    else:
                        word.append(c)
                        i += 1
                if not word and i < n and text[i] not in "'\"":
                    raise ValueError("syntax error near '{}'".format(text[i]))
                toks.append(("word", "".join(word)))
        return toks

    def parse(self, text):
        seq = []  # (joiner before it, pipeline)
        pipeline, words, redirs = [], [], []
        joiner = None
        toks = self.tokens(text)
        i = 0
        while i < len(toks):
            kind, val = toks[i]
            if kind == "word":
                words.append(val)
            elif val in (">", ">>", "2>", "2>>", "<"):
                i += 1
                if i >= len(toks) or toks[i][0] != "word":
                    raise ValueError("syntax error")
                redirs.append((val, toks[i][1]))
            elif val == "2>&1":
                redirs.append((val, None))
            elif val == "|":
                pipeline.append((words, redirs))
                words, redirs = [], []
            else:  # && || ;
                pipeline.append((words, redirs))
                seq.append((joiner, pipeline))
                pipeline, words, redirs = [], [], []
                joiner = val
            i += 1
        if words or redirs or pipeline:
            pipeline.append((words, redirs))
            seq.append((joiner, pipeline))
        return seq

    def run(self, text):
        try:
            seq = self.parse(text)
        except ValueError as e:
            return 2, b"", "sh: {}\n".format(e).encode()
        status = 0
        stdout, stderr = bytearray(), bytearray()
        for joiner, pipeline in seq:
            if joiner == "&&" and status != 0:
                continue
            if joiner == "||" and status == 0:
                continue
            data = b""
            for words, redirs in pipeline:
                status, data, e = self.run_command(words, redirs, data)
                stderr += e
            stdout += data
        return status, bytes(stdout), bytes(stderr)

    def run_command(self, words, redirs, stdin):
        o, e = bytearray(), bytearray()
        try:
            for op, target in redirs:
                if op == "<":
                    stdin = b"" if target == "/dev/null" else self.dev.read(target)
            status = self.builtin(words, stdin, o, e) if words else 0
        except OSError as ex:
            where = "{}: ".format(ex.filename) if ex.filename else ""
            e += "{}: {}{}\n".format(words[0] if words else "sh", where, ex.strerror).encode()
            status = 1
        for op, target in redirs:
            if op == "2>&1":
                o += e
                e = bytearray()
            elif op in ("2>", "2>>"):
                if target != "/dev/null":
                    self.dev.write(target, bytes(e), 0 if op == "2>" else self._len(target), op == "2>")
                e = bytearray()
            elif op in (">", ">>"):
                if target != "/dev/null":
                    self.dev.write(target, bytes(o), 0 if op == ">" else self._len(target), op == ">")
                o = bytearray()
        return status, bytes(o), bytes(e)

    def _len(self, path):
        try:
            return self.dev.size(path)
        except OSError:
            return 0

    def builtin(self, words, stdin, o, e):
        cmd, args = words[0], words[1:]
        dev = self.dev
        if cmd == "true" or cmd == "sync":
            return 0
        if cmd == "false":
            return 1
        if cmd == "echo":
            o += (" ".join(args) + "\n").encode()
            return 0
        if cmd == "getprop":
            if not args:
                for k, v in dev.props.items():
                    o += "[{}]: [{}]\n".format(k, v).encode()
            else:
                o += (str(dev.props.get(args[0], "")) + "\n").encode()
            return 0
        if cmd == "readlink":
            paths = [a for a in args if not a.startswith("-")]
            status = 0
            # As toybox: -f prints a missing last link as the path itself, -e fails for it.
            canon = "-f" in args or "-e" in args
            for p in paths:
                if canon and p.startswith("/dev/block/by-name/") and p[19:] in dev.links:
                    o += (dev.links[p[19:]] + "\n").encode()
                    continue
                real = dev.resolve(p)
                if real is None and "-f" in args:
                    real = p
                if real is None or (real == p and not canon):
                    status = 1
                    continue
                o += (real + "\n").encode()
            return status
        if cmd == "blockdev" and args[:1] == ["--getsize64"] and len(args) == 2:
            host, block = dev.host(args[1])
            if not block:
                e += "blockdev: {}: Not a block device\n".format(args[1]).encode()
                return 1
            real = dev.resolve(args[1])
            size = dev.size_texts.get(real, os.path.getsize(host))
            o += "{}\n".format(size).encode()
            return 0
        if cmd == "sha256sum":
            if not args:
                o += "{}  -\n".format(hashlib.sha256(stdin).hexdigest()).encode()
                return 0
            for p in args:
                o += "{}  {}\n".format(hashlib.sha256(dev.read(p)).hexdigest(), p).encode()
            return 0
        if cmd == "head" and len(args) >= 2 and args[0] == "-c":
            count = parse_size(args[1])
            data = dev.read(args[2]) if len(args) > 2 else stdin
            o += data[:count]
            return 0
        if cmd == "cat":
            if not args:
                o += stdin
            for p in args:
                o += dev.read(p)
            return 0
        if cmd == "rm":
            force = "-f" in args
            status = 0
            for p in [a for a in args if not a.startswith("-")]:
                try:
                    dev.remove(p)
                except OSError as ex:
                    if not force:
                        e += "rm: {}: {}\n".format(p, ex.strerror).encode()
                        status = 1
            return status
        if cmd == "dd":
            return self.dd(args, stdin, o, e)
        e += "sh: {}: not found\n".format(cmd).encode()
        return 127

    def dd(self, args, stdin, o, e):
        ops = {}
        for a in args:
            if "=" not in a:
                e += "dd: unknown operand {}\n".format(a).encode()
                return 1
            k, v = a.split("=", 1)
            ops[k] = v
        bs = parse_size(ops.get("bs", "512"))
        skip = int(ops.get("skip", "0")) * bs
        seek = int(ops.get("seek", "0")) * bs
        conv = ops.get("conv", "").split(",")
        data = self.dev.read(ops["if"]) if "if" in ops else stdin
        data = data[skip:]
        if "count" in ops:
            data = data[: int(ops["count"]) * bs]
        if "of" in ops:
            self.dev.write(ops["of"], data, seek, truncate="notrunc" not in conv)
        else:
            o += data
        full, part = divmod(len(data), bs)
        e += "{}+{} records in\n{}+{} records out\n{} bytes copied\n".format(full, 1 if part else 0, full, 1 if part else 0, len(data)).encode()
        return 0


# ---------------------------------------------------------------------------------------------


class Call:
    """One tool call: the state under the state file's lock, which a call waiting for its device
    gives up meanwhile."""

    def __init__(self, state_path, lock):
        self.state_path = state_path
        self.lock = lock
        self.state = load_state(state_path)

    def wait_for_device(self, who):
        fb = self.state.setdefault("fastboot", {})
        if fb.get("devices"):
            return fb
        save_state(self.state_path, self.state)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        if who.startswith("tcp:"):
            # A network serial is tried first, and the failure said once.
            err("error: Failed to connect to {}\n".format(who[len("tcp:"):]))
        err("< waiting for {} >\n".format(who))
        sys.stderr.flush()
        while True:
            time.sleep(0.05)
            fcntl.flock(self.lock, fcntl.LOCK_EX)
            self.state = load_state(self.state_path)
            fb = self.state.setdefault("fastboot", {})
            if fb.get("devices"):
                return fb
            fcntl.flock(self.lock, fcntl.LOCK_UN)


def main(tool):
    state_path = os.environ.get(STATE_ENV)
    if not state_path:
        err("{}: {} is not set\n".format(tool, STATE_ENV))
        return 2
    args = sys.argv[1:]
    with open(state_path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        call = Call(state_path, lock)
        log_call(call.state, state_path, [tool] + args)
        try:
            if tool == "adb":
                code = adb_main(call.state, state_path, args)
            else:
                code = fastboot_main(call, args)
        except Exit as ex:
            code = ex.code
        save_state(state_path, call.state)
    sys.stdout.flush()
    sys.stderr.flush()
    return code


if __name__ == "__main__":
    name = os.path.basename(sys.argv[0])
    sys.exit(main("adb" if "adb" in name else "fastboot"))
