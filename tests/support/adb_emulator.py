#!/usr/bin/env python3
"""A phone for the real adb: it speaks the adb transport on 127.0.0.1, so an adb server that was
told `adb connect 127.0.0.1:PORT` lists it and talks to it as to a phone on a cable.

    adb_emulator.py FOLDER CONFIG_JSON

Prints the port it listens on, then serves until its standard input closes.

Transport: every message is a 24-byte header (command, arg0, arg1, data length, data checksum,
command ^ 0xffffffff; little-endian 32-bit words) and its data. The host opens with CNXN; the
phone answers CNXN with its banner ("STATE::ro.product.name=...;...;features=...") or, when it
wants a key, AUTH. Streams: the host sends OPEN(its id, 0, "service\\0"), the phone OKAY(own id,
host id) or CLSE to refuse; data goes as WRTE, each acknowledged with OKAY; either side ends with
CLSE.

Services: "shell:CMD" (v1: one stream, standard error mixed in, line ends made CRLF as a terminal
does, no exit code), "shell,v2,...:CMD" (packets of id, 32-bit length and data: 1 stdout, 2 stderr,
3 exit code), "exec:CMD" (raw output of the command, or a streamed install for
"cmd package install -S SIZE"), "abb_exec:package\\0install\\0...\\0-S\\0SIZE", "sync:" (STAT, SEND
with DATA pieces and DONE, QUIT), "reboot:bootloader".

The shell commands run in fake_android.py's small toybox-like shell against FOLDER/device-root
and the configured partitions; this file adds `pm install` and `cmd package install`.

CONFIG_JSON (every key optional):
  {"state": "device",                 # or "recovery": the banner's state
   "features": ["shell_v2", "cmd", "abb_exec"],   # what the phone offers (default: these three)
   "product": {"name": "sheng", "model": "Pad", "device": "sheng"},   # the banner's properties
   "auth": "refuse",                  # asks for a key and never accepts one: adb lists it
                                      # unauthorized
   "silent": true,                    # accepts the connection and never answers: offline
   "props": {"ro.product.device": "sheng"},  # getprop
   "partitions": {...},               # as fake_android.py's adb "partitions"
   "space": {"/tmp": 1048576},        # bytes a folder holds before writes fail with ENOSPC
   "install": "Success",              # what the package manager answers (a "Failure [...]" line)
   "reboot_says": "text",             # what the phone writes on the reboot stream before it goes
   "reboot_to": "/path"}              # reboot:bootloader creates this file (the fastboot
                                      # emulator's cue to appear) and the phone goes away

Records in FOLDER: "commands.jsonl" (every service opened, one JSON string a line) and
"installed.apk" (the last package installed).
"""

import json
import os
import queue
import socket
import struct
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import fake_android  # noqa: E402

A_CNXN = 0x4E584E43
A_AUTH = 0x48545541
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_VERSION = 0x01000001
MAX_DATA = 256 * 1024
AUTH_TOKEN = 1

SHELL_STDOUT, SHELL_STDERR, SHELL_EXIT = 1, 2, 3


class Closed(Exception):
    pass


def recv_exact(conn, size):
    buf = bytearray()
    while len(buf) < size:
        chunk = conn.recv(size - len(buf))
        if not chunk:
            raise Closed()
        buf += chunk
    return bytes(buf)


class PhoneShell(fake_android.Shell):
    """The recovery's and Android's shell, with the package manager."""

    def __init__(self, device, phone):
        super().__init__(device)
        self.phone = phone

    def builtin(self, words, stdin, o, e):
        # A recovery has no package manager.
        if words[:2] == ["pm", "install"] and self.phone.config.get("state") != "recovery":
            paths = [w for w in words[2:] if not w.startswith("-")]
            if not paths:
                e += b"Error: no package specified\n"
                return 1
            return self.phone.install(self.dev.read(paths[-1]), o)
        return super().builtin(words, stdin, o, e)


class Phone:
    def __init__(self, folder, config):
        self.folder = folder
        self.config = config
        self.lock = threading.Lock()
        state_path = os.path.join(folder, "state.json")  # the device root defaults beside it
        self.device = fake_android.Device({"adb": config}, state_path)
        self.space = config.get("space", {})
        self.gone = threading.Event()

    def record(self, service):
        with self.lock, open(os.path.join(self.folder, "commands.jsonl"), "a") as f:
            f.write(json.dumps(service) + "\n")

    def banner(self):
        product = self.config.get("product", {})
        props = "".join("ro.product.{}={};".format(k, product[k]) for k in ("name", "model", "device")
                        if k in product)
        features = ",".join(self.config.get("features", ["shell_v2", "cmd", "abb_exec"]))
        return "{}::{}features={}".format(self.config.get("state", "device"), props, features).encode()

    def shell(self, command):
        return PhoneShell(self.device, self).run(command)

    def install(self, data, o):
        with open(os.path.join(self.folder, "installed.apk"), "wb") as f:
            f.write(data)
        answer = self.config.get("install", "Success")
        o += (answer + "\n").encode()
        return 0 if answer == "Success" else 1

    def check_space(self, path, size):
        for folder, room in self.space.items():
            if path.startswith(folder.rstrip("/") + "/") and size > room:
                raise OSError(28, "No space left on device")


class Stream:
    """One service: its messages come through a queue filled by the connection's reader."""

    def __init__(self, conn, local_id, remote_id):
        self.conn = conn
        self.local_id = local_id
        self.remote_id = remote_id
        self.inbox = queue.Queue()
        self.pending = bytearray()
        self.closed = False

    def send(self, data):
        for i in range(0, len(data), MAX_DATA):
            self.conn.send(A_WRTE, self.local_id, self.remote_id, data[i:i + MAX_DATA])
            while True:  # each piece waits for the host's OKAY
                kind, _ = self.inbox.get()
                if kind == A_OKAY:
                    break
                if kind == A_CLSE:
                    self.closed = True
                    raise Closed()

    def read(self, size):
        """Exactly `size` bytes the host wrote (each piece acknowledged)."""
        while len(self.pending) < size:
            kind, data = self.inbox.get()
            if kind == A_CLSE:
                self.closed = True
                raise Closed()
            if kind == A_WRTE:
                self.pending += data
                self.conn.send(A_OKAY, self.local_id, self.remote_id)
        out = bytes(self.pending[:size])
        del self.pending[:size]
        return out

    def close(self):
        if not self.closed:
            self.conn.send(A_CLSE, self.local_id, self.remote_id)


class Connection:
    def __init__(self, phone, sock):
        self.phone = phone
        self.sock = sock
        self.write_lock = threading.Lock()
        self.streams = {}
        self.next_id = 1

    def send(self, command, arg0, arg1, data=b""):
        header = struct.pack("<6I", command, arg0, arg1, len(data), sum(data) & 0xFFFFFFFF,
                             command ^ 0xFFFFFFFF)
        with self.write_lock:
            self.sock.sendall(header + data)

    def receive(self):
        command, arg0, arg1, length, _check, _magic = struct.unpack("<6I", recv_exact(self.sock, 24))
        return command, arg0, arg1, recv_exact(self.sock, length)

    def serve(self):
        config = self.phone.config
        while True:
            command, arg0, arg1, data = self.receive()
            if command == A_CNXN:
                if config.get("silent"):
                    continue
                if config.get("auth") == "refuse":
                    self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
                    continue
                self.send(A_CNXN, A_VERSION, MAX_DATA, self.phone.banner())
            elif command == A_AUTH:
                # Every signature is wrong and every offered key waits for a tap that never comes.
                if arg0 != AUTH_TOKEN + 2:
                    self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
            elif command == A_OPEN:
                service = data.rstrip(b"\0").decode("utf-8", "replace")
                self.phone.record(service)
                local_id = self.next_id
                self.next_id += 1
                stream = Stream(self, local_id, arg0)
                self.streams[local_id] = stream
                threading.Thread(target=self.run_service, args=(stream, service), daemon=True).start()
            elif command in (A_OKAY, A_WRTE, A_CLSE):
                stream = self.streams.get(arg1)
                if stream is not None:
                    stream.inbox.put((command, data))

    def run_service(self, stream, service):
        try:
            self.send(A_OKAY, stream.local_id, stream.remote_id)
            if service.startswith("shell"):
                options, _, command = service.partition(":")
                self.shell(stream, "v2" in options.split(",")[1:], command)
            elif service.startswith("exec:"):
                self.exec(stream, service[len("exec:"):])
            elif service.startswith("abb_exec:"):
                args = service[len("abb_exec:"):].split("\0")
                if args[:2] == ["package", "install"]:
                    self.streamed_install(stream, args)
                else:
                    stream.send("abb: unknown command {}\n".format(args[0]).encode())
            elif service == "sync:":
                self.sync(stream)
            elif service.startswith("reboot:"):
                self.reboot(stream, service[len("reboot:"):])
                return
            stream.close()
        except (Closed, OSError):
            pass

    def shell(self, stream, v2, command):
        code, out, err = self.phone.shell(command)
        if not v2:
            stream.send((out + err).replace(b"\n", b"\r\n"))
            return
        for kind, data in ((SHELL_STDOUT, out), (SHELL_STDERR, err)):
            if data:
                stream.send(struct.pack("<BI", kind, len(data)) + data)
        stream.send(struct.pack("<BIB", SHELL_EXIT, 1, code & 0xFF))

    def exec(self, stream, command):
        words = command.replace("'", "").split()
        if words[:3] == ["cmd", "package", "install"]:
            self.streamed_install(stream, words)
            return
        code, out, err = self.phone.shell(command)
        stream.send(out)

    def streamed_install(self, stream, args):
        if self.phone.config.get("state") == "recovery":
            stream.send(b"/system/bin/sh: cmd: not found\n")  # no package manager to stream to
            return
        size = int(args[args.index("-S") + 1])
        out = bytearray()
        self.phone.install(stream.read(size), out)
        stream.send(bytes(out))

    def sync(self, stream):
        device = self.phone.device
        while True:
            ident, length = struct.unpack("<4sI", stream.read(8))
            if ident == b"QUIT":
                return
            if ident == b"STAT":
                path = stream.read(length).decode("utf-8", "replace")
                try:
                    host, block = device.host(path)
                    st = os.stat(host)
                    mode, size = (0o60600 if block else st.st_mode), st.st_size
                except OSError:
                    mode, size = 0, 0
                stream.send(b"STAT" + struct.pack("<III", mode, size & 0xFFFFFFFF, 0))
            elif ident == b"SEND":
                path = stream.read(length).decode("utf-8", "replace").rsplit(",", 1)[0]
                data = bytearray()
                while True:
                    ident, length = struct.unpack("<4sI", stream.read(8))
                    if ident == b"DONE":
                        break
                    data += stream.read(length)
                try:
                    self.phone.check_space(path, len(data))
                    device.write(path, bytes(data), 0, truncate=True)
                    stream.send(b"OKAY" + struct.pack("<I", 0))
                except OSError as e:
                    message = "write failed: {}".format(e.strerror).encode()
                    stream.send(b"FAIL" + struct.pack("<I", len(message)) + message)
            else:
                message = b"unknown sync request"
                stream.send(b"FAIL" + struct.pack("<I", len(message)) + message)
                return

    def reboot(self, stream, target):
        says = self.phone.config.get("reboot_says")
        if says:
            stream.send(says.encode())
        reboot_to = self.phone.config.get("reboot_to")
        if target == "bootloader" and reboot_to:
            with open(reboot_to, "w"):
                pass
        # The phone goes down: the connection ends and nothing answers on the port again.
        self.phone.gone.set()
        self.sock.shutdown(socket.SHUT_RDWR)


def serve(phone):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(0.05)
    sys.stdout.write("{}\n".format(listener.getsockname()[1]))
    sys.stdout.flush()
    while not phone.gone.is_set():
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=lambda s=sock: run_connection(phone, s), daemon=True).start()
    listener.close()


def run_connection(phone, sock):
    try:
        Connection(phone, sock).serve()
    except (Closed, OSError):
        pass
    finally:
        sock.close()


def main():
    folder, config_text = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    phone = Phone(folder, json.loads(config_text))
    # Ends with its standard input, so a test that dies leaves nothing behind.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    serve(phone)
    threading.Event().wait()  # gone: only the end of standard input ends it now


if __name__ == "__main__":
    main()
