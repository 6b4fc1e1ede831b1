#!/usr/bin/env python3
"""A phone in fastboot mode for the real fastboot: it speaks fastboot's TCP transport on 127.0.0.1,
so `/usr/bin/fastboot` with ANDROID_SERIAL=tcp:127.0.0.1:PORT talks to it as to a device. fastboot
does not list TCP devices under `devices`; `fastboot_listing` (beside this file) answers that one
call from the file "devices" that the emulator keeps in its folder, and hands every other call to
the real tool.

    fastboot_emulator.py FOLDER CONFIG_JSON

Prints the port it listens on, then serves until its standard input closes.

Transport: the host sends "FB01" and gets "FB01" back; after that every message in both directions
is an 8-byte big-endian length and that many bytes. The device answers each command with INFO
lines and one OKAY, FAIL or DATA.

CONFIG_JSON (every key optional):
  {"vars": {"product": "sheng", "unlocked": "yes", "partition-size:tolvex": "0x..."},
   "flash_fail": "remote text",     # every flash is refused with FAIL and this text
   "boot_failures": 1,              # the next N boot commands are refused
   "boot_info": ["text", ...],      # INFO lines sent before the answer to every boot command
   "boot_fail": "remote text",      # the FAIL text of a refused boot (default "boot failed")
   "pull_cable_after": 1048576,     # once this many bytes of downloads have come in, the
                                    # connection is reset and the device goes away (once)
   "gone_for": 2.5,                 # how long the device stays away after the cable is pulled
                                    # (absent: it never comes back)
   "reboot_gone_for": 0.3,          # how long `reboot-bootloader` keeps the device away
   "busy_for": 2.5,                 # listed from the start, but refuses connections this long
                                    # (another fastboot holds it, USB settling)
   "download_delay": 0.2,           # seconds of waiting after each piece of a download is received,
                                    # before its OKAY (so that a test can watch it in flight)
   "appear_when": "/path"}          # the device is away until this file exists (an Android phone
                                    # that adb reboots into the bootloader creates it)

Records in FOLDER: "commands.jsonl" (every command as received, one JSON string a line),
"partitions/NAME" (what flash wrote: Android sparse pieces are unpacked at their block offsets,
other data written from offset 0) and "booted.img" (the last image booted).
"""

import json
import os
import socket
import struct
import sys
import threading
import time

SPARSE_MAGIC = 0xED26FF3A


class Phone:
    def __init__(self, folder, config):
        self.folder = folder
        self.config = config
        self.vars = dict(config.get("vars", {}))
        self.boot_failures = int(config.get("boot_failures", 0))
        self.buffer = bytearray()
        self.download = memoryview(b"")
        self.present_at = 0.0  # the device answers from this moment on (None: never again)
        self.appear_when = config.get("appear_when")
        if self.appear_when:
            self.present_at = None
        self.port = 0
        os.makedirs(os.path.join(folder, "partitions"), exist_ok=True)

    # -- presence: the listing file and the listening socket follow it
    def present(self):
        if self.appear_when and os.path.exists(self.appear_when):
            self.appear_when = None
            self.present_at = 0.0
        return self.present_at is not None and time.monotonic() >= self.present_at

    def go_away(self, seconds):
        self.present_at = None if seconds is None else time.monotonic() + float(seconds)

    def write_listing(self, present):
        text = "tcp:127.0.0.1:{}\tfastboot\n".format(self.port) if present else ""
        path = os.path.join(self.folder, "devices")
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.replace(path + ".tmp", path)

    def record(self, command):
        with open(os.path.join(self.folder, "commands.jsonl"), "a") as f:
            f.write(json.dumps(command) + "\n")

    # -- flash: unpack Android sparse images, write everything else as it came
    def write_partition(self, name, data):
        path = os.path.join(self.folder, "partitions", name)
        mode = "r+b" if os.path.exists(path) else "w+b"
        with open(path, mode) as f:
            if len(data) >= 28 and struct.unpack_from("<I", data)[0] == SPARSE_MAGIC:
                unsparse(data, f)
            else:
                f.seek(0)
                f.write(data)


def unsparse(data, f):
    (_magic, _major, _minor, file_hdr, chunk_hdr, blk_sz, _blocks, chunks, _crc) = struct.unpack_from(
        "<IHHHHIIII", data)
    pos, block = file_hdr, 0
    for _ in range(chunks):
        kind, _res, count, total = struct.unpack_from("<HHII", data, pos)
        body = data[pos + chunk_hdr: pos + total]
        if kind == 0xCAC1:  # raw
            f.seek(block * blk_sz)
            f.write(body)
        elif kind == 0xCAC2:  # fill with a 32-bit pattern
            f.seek(block * blk_sz)
            f.write(bytes(body[:4]) * (count * blk_sz // 4))
        # 0xCAC3 (don't care) and 0xCAC4 (crc) write nothing
        block += count
        pos += total


class Closed(Exception):
    pass


def recv_exact(conn, size):
    buf = bytearray(size)
    recv_into_exact(conn, memoryview(buf))
    return bytes(buf)


def recv_into_exact(conn, view):
    """Fills the view from the connection, straight into its memory."""
    got = 0
    while got < len(view):
        n = conn.recv_into(view[got:])
        if n == 0:
            raise Closed()
        got += n


def send_message(conn, text):
    data = text.encode() if isinstance(text, str) else text
    conn.sendall(struct.pack(">Q", len(data)) + data)


def reset(conn):
    """Ends the connection with a reset, as a cable pulled out of the host does."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def serve_connection(phone, conn):
    """One fastboot run: handshake, then commands until the host hangs up. Returns how long the
    device goes away afterwards (0: it stays; None: for good)."""
    if recv_exact(conn, 4) != b"FB01":
        conn.close()
        return 0
    conn.sendall(b"FB01")
    while True:
        (size,) = struct.unpack(">Q", recv_exact(conn, 8))
        command = recv_exact(conn, size).decode("utf-8", "replace")
        phone.record(command)
        if command.startswith("getvar:"):
            name = command[len("getvar:"):]
            if name in phone.vars:
                send_message(conn, "OKAY" + str(phone.vars[name]))
            else:
                send_message(conn, "FAILGetVar Variable Not found")
        elif command.startswith("download:"):
            total = int(command[len("download:"):], 16)
            send_message(conn, "DATA{:08x}".format(total))
            # The download buffer is kept from one download to the next, as a device's is, and
            # every message is received straight into it: a piece of 256 MiB is copied once.
            if len(phone.buffer) < total:
                phone.buffer = bytearray(total)
            view = memoryview(phone.buffer)[:total]
            received = 0
            limit = phone.config.pop("pull_cable_after", None)  # once: a cable is pulled once
            while received < total:
                (size,) = struct.unpack(">Q", recv_exact(conn, 8))
                recv_into_exact(conn, view[received:received + size])
                received += size
                if limit is not None and received >= limit:
                    reset(conn)
                    return phone.config.get("gone_for")
            if limit is not None:
                phone.config["pull_cable_after"] = limit - received
            time.sleep(float(phone.config.get("download_delay", 0)))
            phone.download = view
            send_message(conn, "OKAY")
        elif command.startswith("flash:"):
            if "flash_fail" in phone.config:
                send_message(conn, "FAIL" + phone.config["flash_fail"])
            else:
                phone.write_partition(command[len("flash:"):], phone.download)
                send_message(conn, "OKAY")
        elif command.startswith("erase:"):
            send_message(conn, "OKAY")
        elif command == "boot":
            for line in phone.config.get("boot_info", []):
                send_message(conn, "INFO" + line)
            if phone.boot_failures > 0:
                phone.boot_failures -= 1
                send_message(conn, "FAIL" + phone.config.get("boot_fail", "boot failed"))
            else:
                with open(os.path.join(phone.folder, "booted.img"), "wb") as f:
                    f.write(phone.download)
                send_message(conn, "OKAY")
        elif command in ("reboot-bootloader", "reboot"):
            send_message(conn, "OKAY")
            conn.close()
            return phone.config.get("reboot_gone_for", 0.3)
        else:
            send_message(conn, "FAILunknown command")


def serve(phone):
    listener = None
    busy = float(phone.config.get("busy_for", 0))
    if busy:
        # The port is taken and listed at once; connections are refused until it listens.
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        held.bind(("127.0.0.1", 0))
        phone.port = held.getsockname()[1]
        phone.write_listing(True)
        phone.announced = True
        sys.stdout.write("{}\n".format(phone.port))
        sys.stdout.flush()
        time.sleep(busy)
        held.close()
    elif not phone.present():
        # Away from the start: the port is chosen and announced now, and refuses until it appears.
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", 0))
        phone.port = probe.getsockname()[1]
        probe.close()
        phone.write_listing(False)
        phone.announced = True
        sys.stdout.write("{}\n".format(phone.port))
        sys.stdout.flush()
    while True:
        present = phone.present()
        if present and listener is None:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", phone.port))
            listener.listen(4)
            listener.settimeout(0.05)
            phone.port = listener.getsockname()[1]
            phone.write_listing(True)
            if not getattr(phone, "announced", False):
                phone.announced = True
                sys.stdout.write("{}\n".format(phone.port))
                sys.stdout.flush()
        elif not present and listener is not None:
            # Gone: new connections are refused, as with no device on the cable.
            phone.write_listing(False)
            listener.close()
            listener = None
        if listener is None:
            time.sleep(0.02)
            continue
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            away = serve_connection(phone, conn)
        except (Closed, OSError):
            away = 0
        try:
            conn.close()
        except OSError:
            pass
        if away != 0:
            phone.go_away(away)


def main():
    folder, config_text = sys.argv[1], sys.argv[2]
    phone = Phone(folder, json.loads(config_text))
    # Ends with its standard input, so a test that dies leaves nothing behind.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    serve(phone)


if __name__ == "__main__":
    main()
