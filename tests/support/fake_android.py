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
              "size_text": "16 MiB"}                            # prints this; `blockdev
                                                                # --getsize64` prints this
    }
  },

  "fastboot": {
    "devices": [{"serial": "F1", "state": "fastboot"}],  # `fastboot devices` (state defaults to
                                                         # fastboot)
    "devices_text": "...",        # exact stdout of `fastboot devices`
    "pending": [{"serial": "F1", "polls": 2}],  # devices that show up after that many listings
                                                # (the adb reboot and `reboot bootloader` add here)
    "vars": {"product": "sheng", "unlocked": "yes", "partition-size:tolvex": "0x100000000"},
    "getvar_prefix": "(bootloader) ",  # written before "NAME: VALUE" on standard error
    "getvar_raw": {"unlocked": "text"},  # exact standard error for `getvar NAME`, exit status 0
    "boot_failures": 1,           # the next N `boot` calls fail (counted down)
    "flash_fail": false,          # true: every `flash` fails
    "flash_to": {"tolvex": "/host/file"},  # a successful flash copies the image there
    "reboot_polls": 1,            # after `reboot bootloader` the device is gone for N listings
    "reboot_exit": 0,             # non-zero: `reboot bootloader` fails
    "version_text": "fastboot version 35.0.0-fake\n"
  }
}

The recovery shell
------------------
`adb [-s SERIAL] get-state` prints the device's state; `exec-out` is the same as `shell`.
`adb [-s SERIAL] shell TEXT...` joins the words after `shell` with spaces and runs them in a small
shell: `;`, `&&`, `||`, pipelines `|`, redirections `>`, `>>`, `2>/dev/null`, `2>&1`, single and
double quotes. Commands: readlink [-f], blockdev --getsize64, dd (if= of= bs= skip= seek= count=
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
import shutil
import sys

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


def fastboot_has_device(fb):
    return bool(fb.get("devices"))


def fastboot_main(state, args):
    fb = state.setdefault("fastboot", {})
    while args and args[0] == "-s" and len(args) >= 2:
        args = args[2:]
    sparse = None
    if len(args) >= 2 and args[0] == "-S":
        sparse = args[1]
        args = args[2:]
    if not args:
        err("fastboot: usage: no command\n")
        raise Exit(1)
    cmd = args[0]
    if cmd == "--version":
        out(fb.get("version_text", "fastboot version 35.0.0-fake\nInstalled as fake_fastboot\n"))
        return 0
    if cmd == "devices":
        if "devices_text" in fb:
            out(fb["devices_text"])
            return 0
        for d in fastboot_listing(fb):
            out("{}\t{}\n".format(d["serial"], d.get("state", "fastboot")))
        return 0
    if not fastboot_has_device(fb):
        # The real tool would wait for a device; the fake must never hang a test.
        err("< waiting for any device >\n")
        return 1
    if cmd == "getvar" and len(args) == 2:
        name = args[1]
        raw = fb.get("getvar_raw", {})
        if name in raw:
            err(raw[name])
            return 0
        vars_ = fb.get("vars", {})
        if name in vars_:
            err("{}{}: {}\n".format(fb.get("getvar_prefix", "(bootloader) "), name, vars_[name]))
            err("Finished. Total time: 0.001s\n")
            return 0
        err("getvar:{} FAILED (remote: 'GetVar Variable Not found')\n".format(name))
        err("Finished. Total time: 0.001s\n")
        return 1
    if cmd == "boot" and len(args) == 2:
        image = args[1]
        if not os.path.isfile(image):
            err("fastboot: error: cannot load '{}': No such file or directory\n".format(image))
            return 1
        size_kb = os.path.getsize(image) // 1024
        out("Sending 'boot.img' ({} KB)                      OKAY [  0.010s]\n".format(size_kb))
        if fb.get("boot_failures", 0) > 0:
            fb["boot_failures"] -= 1
            out("Booting                                            FAILED (remote: 'boot failed')\n")
            err("fastboot: error: Command failed\n")
            return 1
        out("Booting                                            OKAY [  0.020s]\nFinished. Total time: 0.031s\n")
        return 0
    if cmd == "reboot" and args[1:] == ["bootloader"]:
        code = fb.get("reboot_exit", 0)
        if code:
            err("fastboot: error: reboot failed\n")
            return code
        out("Rebooting into bootloader                          OKAY [  0.001s]\nFinished. Total time: 0.051s\n")
        polls = fb.get("reboot_polls", 1)
        gone = fb.get("devices", [])
        fb["devices"] = []
        for d in gone:
            fb.setdefault("pending", []).append({"serial": d["serial"], "polls": polls})
        return 0
    if cmd == "flash" and len(args) == 3:
        part, image = args[1], args[2]
        if not os.path.isfile(image):
            err("fastboot: error: cannot load '{}': No such file or directory\n".format(image))
            return 1
        size = os.path.getsize(image)
        if sparse:
            out("Sending sparse '{}' 1/1 ({} KB)                 OKAY [  0.010s]\n".format(part, size // 1024))
        else:
            out("Sending '{}' ({} KB)                            OKAY [  0.010s]\n".format(part, size // 1024))
        if fb.get("flash_fail"):
            out("Writing '{}'                                     FAILED (remote: 'flash write failure')\n".format(part))
            err("fastboot: error: Command failed\n")
            return 1
        target = fb.get("flash_to", {}).get(part)
        if target:
            shutil.copyfile(image, target)
        out("Writing '{}'                                     OKAY [  0.020s]\nFinished. Total time: 0.031s\n".format(part))
        return 0
    err("fastboot: unknown command {}\n".format(" ".join(args)))
    return 1


# ---------------------------------------------------------------------------------------------
# adb


def adb_pick_device(adb, serial):
    devices = adb.get("devices", [])
    if serial is not None:
        for d in devices:
            if d["serial"] == serial:
                return d
        err("adb: device '{}' not found\n".format(serial))
        raise Exit(1)
    if not devices:
        err("adb: no devices/emulators found\n")
        raise Exit(1)
    if len(devices) > 1:
        err("adb: more than one device/emulator\n")
        raise Exit(1)
    return devices[0]


def adb_require_usable(d):
    state = d.get("state", "device")
    if state == "unauthorized":
        err("adb: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n")
        raise Exit(1)
    if state not in ("device", "recovery"):
        err("adb: device offline\n")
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
        d = adb_pick_device(adb, serial)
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
            err("adb: error: failed to copy '{}' to '{}': {}\n".format(local, remote, e.strerror))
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
                    stdin = self.dev.read(target)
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
            for p in paths:
                if "-f" in args and p.startswith("/dev/block/by-name/") and p[19:] in dev.links:
                    o += (dev.links[p[19:]] + "\n").encode()
                    continue
                real = dev.resolve(p)
                if real is None or (real == p and "-f" not in args):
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


def main(tool):
    state_path = os.environ.get(STATE_ENV)
    if not state_path:
        err("{}: {} is not set\n".format(tool, STATE_ENV))
        return 2
    args = sys.argv[1:]
    with open(state_path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load_state(state_path)
        log_call(state, state_path, [tool] + args)
        try:
            if tool == "adb":
                code = adb_main(state, state_path, args)
            else:
                code = fastboot_main(state, args)
        except Exit as ex:
            code = ex.code
        save_state(state_path, state)
    sys.stdout.flush()
    sys.stderr.flush()
    return code


if __name__ == "__main__":
    name = os.path.basename(sys.argv[0])
    sys.exit(main("adb" if "adb" in name else "fastboot"))
