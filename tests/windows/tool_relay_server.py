#!/usr/bin/env python3
"""Relay server for tool_relay.exe: runs the Linux fake adb/fastboot (tests/support/fake_android.py)
for Windows programs under Wine and streams back its output and exit code. Windows paths under
the Z: drive (Wine's view of /) are turned back into Linux paths, in arguments and in the working
folder, so the fake sees the same files; nothing else is changed.

A call whose arguments, joined by spaces, equal the text of the file "<state file>.hang" is not
run: the answer is held back until the relay hangs up (it was ended). "<state file>.hangs" gets a
line "held ARGUMENTS" when such a call arrives and "ended ARGUMENTS" when its relay hung up.

Prints the port it listens on (127.0.0.1 only), then serves until its standard input closes."""
import os
import socketserver
import struct
import subprocess
import sys
import threading

SUPPORT = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support")


def linux_path(text):
    if len(text) >= 3 and text[0] in "Zz" and text[1] == ":" and text[2] in "\\/":
        return text[2:].replace("\\", "/")
    return text


class Handler(socketserver.BaseRequestHandler):
    def read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.request.recv(size - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def send(self, kind, data):
        self.request.sendall(struct.pack("<BI", kind, len(data)) + data)

    def handle(self):
        (count,) = struct.unpack("<I", self.read(4))
        fields = []
        for _ in range(count):
            (size,) = struct.unpack("<I", self.read(4))
            fields.append(self.read(size).decode("utf-8"))
        tool, cwd, state, args = fields[0].lower(), linux_path(fields[1]), fields[2], fields[3:]
        env = dict(os.environ)
        if state:
            env["FAKE_ANDROID_STATE"] = linux_path(state)
        if state and self.hang(linux_path(state), args):
            return
        proc = subprocess.run([sys.executable, os.path.join(SUPPORT, "fake_" + tool)] + [linux_path(a) for a in args],
                              cwd=cwd if os.path.isdir(cwd) else None, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True)
        try:
            self.send(1, proc.stdout)
            self.send(2, proc.stderr)
            self.send(3, str(proc.returncode).encode())
        except OSError:
            pass  # the relay was ended before its answer

    def hang(self, state, args):
        try:
            with open(state + ".hang", encoding="utf-8") as f:
                if f.read().strip() != " ".join(args):
                    return False
        except OSError:
            return False
        self.note(state, "held", args)
        self.request.settimeout(300)
        try:
            while self.request.recv(4096):
                pass
        except TimeoutError:
            return True  # still connected after the time limit: no line, so the test fails
        except OSError:
            pass  # reset: the relay was ended
        self.note(state, "ended", args)
        return True

    @staticmethod
    def note(state, what, args):
        with open(state + ".hangs", "a", encoding="utf-8") as f:
            f.write(what + " " + " ".join(args) + "\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
