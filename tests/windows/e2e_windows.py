#!/usr/bin/env python3
"""End-to-end tests of brenvik.exe under Wine: console texts byte for byte, the host messages,
the ".exe" tool lookup, device commands through the fake tools (tool_relay.exe forwarding to the
Linux fake), `pull` over WinHTTP from a loopback server, a non-ASCII engine folder, and the window
under Xvfb with its stop button.

Run by scripts/test-windows.sh, which builds the Windows programs and prepares the Wine prefix;
BRENVIK_WINDOWS_BUILD names the build folder, BRENVIK_LINUX_EXE the Linux build to compare with.
Wine shows Linux paths to Windows programs as Z:\\...; the tests write their expected paths that
way (win()), and the relay hands the Linux fake Linux paths."""
import hashlib
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
BUILD = os.environ.get("BRENVIK_WINDOWS_BUILD", os.path.join(HERE, "..", "..", "build-windows"))
LINUX_EXE = os.environ.get("BRENVIK_LINUX_EXE", "")
# Hang guards, not timings: generous enough for a machine ten times slower than a quiet one.
TIMEOUT = 300  # one run of a program
WAIT = 300  # the window showing what a test waits for

HOST_MESSAGE = ("Lỗi: {} chỉ chạy trên macOS/Linux. Trên Windows: build ở máy Mac (hoặc GitHub Actions của repo "
                "thiết bị), chép boot.img và ảnh root sang, rồi dùng 'install --from THƯ_MỤC'.\n")
DRIVER_LINE = "Windows: chỉ cài/khởi động được. Nếu fastboot không thấy máy, cài driver Xiaomi/Google USB.\n"


def win(path):
    """A Linux path as Windows programs under Wine see it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Relay:
    """tool_relay_server.py, shared by every test."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "tool_relay_server.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


RELAY = None


def setUpModule():
    global RELAY
    RELAY = Relay()


def tearDownModule():
    RELAY.close()


class Sandbox:
    """A folder with its own copy of brenvik.exe (so that what lies beside it is controlled), the
    fake phone's state, and a work folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brenvik-win-")
        self.bin = os.path.join(self.root, "bin")
        self.work = os.path.join(self.root, "work")
        self.tools = os.path.join(self.root, "tools")
        for d in (self.bin, self.work, self.tools):
            os.makedirs(d)
        self.exe = os.path.join(self.bin, "brenvik.exe")
        shutil.copy(os.path.join(BUILD, "brenvik.exe"), self.exe)
        shutil.copy(os.path.join(BUILD, "test-tools", "taskkill.exe"), self.bin)
        for tool in ("adb", "fastboot"):
            self.place_tool(os.path.join(self.tools, tool + ".exe"))
        self.state_path = os.path.join(self.root, "phone", "android-state.json")
        os.makedirs(os.path.dirname(self.state_path))
        self.set_state({})

    def place_tool(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(os.path.join(BUILD, "tool_relay.exe"), path)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def set_state(self, state):
        with open(self.state_path, "w", encoding="utf-8") as f:
            json.dump(state, f)
        self.clear_calls()

    def clear_calls(self):
        if os.path.exists(self.state_path + ".log"):
            os.remove(self.state_path + ".log")

    def calls_of(self, tool):
        if not os.path.exists(self.state_path + ".log"):
            return []
        with open(self.state_path + ".log", encoding="utf-8") as f:
            calls = [json.loads(line) for line in f if line.strip()]
        return [" ".join(c[1:]) for c in calls if c and c[0] == tool]

    def env(self, fake_tools=True, extra=None):
        env = dict(os.environ)
        env["TOOL_RELAY_PORT"] = str(RELAY.port)
        env["FAKE_ANDROID_STATE"] = win(self.state_path)
        env["XNU_TASKKILL"] = win(os.path.join(self.bin, "taskkill.exe"))
        for name in ("XNU_ADB", "XNU_FASTBOOT"):
            env.pop(name, None)
        if fake_tools:
            env["XNU_ADB"] = win(os.path.join(self.tools, "adb.exe"))
            env["XNU_FASTBOOT"] = win(os.path.join(self.tools, "fastboot.exe"))
        env.update(extra or {})
        return env

    def run(self, args, stdin=None, fake_tools=True, env=None):
        proc = subprocess.run(["wine", self.exe] + args, cwd=self.work, env=self.env(fake_tools, env),
                              input=(stdin or "").encode(), capture_output=True, timeout=TIMEOUT)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def boot_image(tag):
    """A boot image fastboot sends as it is: the magic, the tag, zeros up to 2048 bytes (fastboot
    refuses a file shorter than a boot image header)."""
    return (b"ANDROID!" + tag).ljust(2048, b"\0")


def fastboot_device(serial="F1", product="sheng"):
    return {"fastboot": {"devices": [{"serial": serial, "state": "fastboot"}],
                         "vars": {"product": product, "unlocked": "yes",
                                  "partition-size:ipados": "0x40000000", "partition-size:tolvex": "0x80000000"},
                         "reboot_polls": 0}}


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.addCleanup(self.sb.cleanup)


class Console(SandboxTest):
    def test_help_version_and_devices_are_the_linux_builds_bytes(self):
        for args in (["help"], ["version"], ["devices"], ["-h"]):
            code, out, err = self.sb.run(args)
            self.assertEqual((code, err), (0, ""), args)
            self.assertNotIn("\r", out)
            if LINUX_EXE:
                linux = subprocess.run([LINUX_EXE] + args, capture_output=True, cwd=self.sb.work, text=True)
                self.assertEqual(out, linux.stdout, args)
        self.assertEqual(self.sb.run(["version"])[1], "brenvik 0.1.0\n")
        self.assertTrue(self.sb.run(["devices"])[1].startswith("sheng      "))

    def test_unix_only_commands_answer_with_the_host_message(self):
        for word in ("setup", "build", "boot-menu", "menu-os"):
            # Before any device is resolved or option read: no device, an unknown profile.
            for args in ([word], [word, "--device", "nothing-like-this"]):
                code, out, err = self.sb.run(args)
                self.assertEqual((code, out, err), (1, "", HOST_MESSAGE.format(word)), args)
        self.assertEqual(self.sb.calls_of("fastboot"), [])

    def test_the_consoles_code_page_is_put_back(self):
        if not on_path("script"):
            self.skipTest("script (util-linux) is not installed")
        # A console needs a terminal: script gives the command prompt one.
        line = 'wine cmd /c "chcp 437 & {} version & chcp"'.format(win(self.sb.exe))
        proc = subprocess.run(["script", "-qec", line, "/dev/null"], cwd=self.sb.work, env=self.sb.env(),
                              capture_output=True, timeout=TIMEOUT)
        pages = re.findall(r"Active code page: (\d+)", proc.stdout.decode("utf-8", "replace"))
        self.assertIn("brenvik 0.1.0", proc.stdout.decode("utf-8", "replace"))
        self.assertEqual(pages, ["437", "437"])

    def test_errors_are_one_line(self):
        code, out, err = self.sb.run(["--verbose"])
        self.assertEqual((code, out, err), (1, "", "Lỗi: Không hiểu tuỳ chọn --verbose\n"))


class Executable(unittest.TestCase):
    SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msvcrt.dll", "opengl32.dll",
                   "winhttp.dll", "bcrypt.dll", "advapi32.dll", "ws2_32.dll"}

    def test_self_contained_with_manifest_and_icon(self):
        exe = os.path.join(BUILD, "brenvik.exe")
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True, check=True)
        dlls = {line.split(":", 1)[1].strip().lower() for line in dump.stdout.splitlines() if "DLL Name:" in line}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, self.SYSTEM_DLLS, "imports beyond the system's own DLLs")
        with open(exe, "rb") as f:
            data = f.read()
        self.assertIn(b"<activeCodePage", data)
        self.assertIn(b">UTF-8</activeCodePage>", data)
        self.assertIn(b">true</longPathAware>", data)
        self.assertIn(b'name="Brenvik.Tool" version="0.1.0.0"', data)  # the version the console prints
        # Resource types at the top of the resource tree: an icon, its group, the manifest.
        types = set(re.findall(r"^[0-9a-f]{3}   Entry: ID: 0x([0-9a-f]+)", dump.stdout, re.M))
        self.assertLessEqual({"000003", "00000e", "000018"}, types)


class Tools(SandboxTest):
    def test_fastboot_exe_is_found_in_platform_tools_then_beside_the_program(self):
        self.sb.set_state({"fastboot": {"version_text": "fastboot version 35.0.0-relay\n"}})
        self.sb.place_tool(os.path.join(self.sb.bin, "platform-tools", "fastboot.exe"))
        self.sb.place_tool(os.path.join(self.sb.bin, "fastboot.exe"))
        code, out, err = self.sb.run(["doctor"], fake_tools=False)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "✓ fastboot: {} (fastboot version 35.0.0-relay)\n{}".format(
            win(os.path.join(self.sb.bin, "platform-tools", "fastboot.exe")), DRIVER_LINE))
        shutil.rmtree(os.path.join(self.sb.bin, "platform-tools"))
        os.makedirs(os.path.join(self.sb.bin, "platform-tools", "fastboot.exe"))  # a folder is passed over
        code, out, err = self.sb.run(["doctor"], fake_tools=False)
        self.assertEqual(out, "✓ fastboot: {} (fastboot version 35.0.0-relay)\n{}".format(
            win(os.path.join(self.sb.bin, "fastboot.exe")), DRIVER_LINE))

    def test_a_bare_tool_is_looked_up_on_path_only(self):
        # A fastboot.exe in the current folder is not the one on PATH: never started.
        self.sb.place_tool(os.path.join(self.sb.work, "fastboot.exe"))
        code, out, err = self.sb.run(["doctor"], fake_tools=False)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("✗ Không chạy được fastboot ("), out)
        self.assertEqual(self.sb.calls_of("fastboot"), [])

    def test_a_tool_that_cannot_start_is_reported(self):
        code, out, err = self.sb.run(["doctor"], env={"XNU_FASTBOOT": win(os.path.join(self.sb.root, "missing.exe"))})
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("✗ Không chạy được fastboot ("), out)
        self.assertTrue(out.endswith(DRIVER_LINE))
        self.assertEqual(out.count("\n"), 2)


class Device(SandboxTest):
    def setUp(self):
        super().setUp()
        self.sb.set_state(fastboot_device())
        self.images = os.path.join(self.sb.root, "Bản dựng", "27")
        os.makedirs(self.images)

    def image(self, name, data):
        path = os.path.join(self.images, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_detect(self):
        code, out, err = self.sb.run(["detect"])
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Serial: F1\nProduct: sheng\nBootloader mở khoá: yes\n"
                              "Máy được hỗ trợ: Xiaomi Pad 6S Pro 12.4 (--device sheng)\n")

    def test_install_from_a_non_ascii_folder_flashes_after_the_word_then_boots(self):
        boot = self.image("boot.img", boot_image(b"boot"))
        root = self.image("userdata-root.sparse.img", b"0123456789")
        code, out, err = self.sb.run(["install", "--from", win(self.images)], stdin="xoa\n")
        self.assertEqual((code, err), (1, "Lỗi: Đã huỷ, không ghi gì.\n"))
        self.assertFalse(any("flash" in c or c.startswith("boot") for c in self.sb.calls_of("fastboot")))
        self.sb.clear_calls()
        code, out, err = self.sb.run(["install", "--from", win(self.images)], stdin="XOA\r\n")
        # fastboot reports its steps on standard error, as the real tool does.
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Lỗi", err)
        calls = self.sb.calls_of("fastboot")
        # The relay hands the fake Linux paths; the program itself printed Windows ones.
        self.assertIn("-S 256M flash ipados " + root, calls)
        self.assertEqual(calls[-1], "boot " + boot)
        self.assertLess(calls.index("-S 256M flash ipados " + root), calls.index("boot " + boot))
        self.assertIn("Khởi động " + win(boot) + " (chỉ nạp vào RAM, không ghi vào máy)...\n", out)

    def test_an_image_found_in_a_sub_folder_is_shown_with_backslashes(self):
        os.makedirs(os.path.join(self.images, "c", "boot"))
        boot = self.image(os.path.join("c", "boot", "boot.img"), boot_image(b"boot"))
        code, out, err = self.sb.run(["install", "--from", win(self.images), "--skip-root"])
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Lỗi", err)
        self.assertIn("Khởi động " + win(boot) + " (chỉ nạp vào RAM, không ghi vào máy)...\n", out)
        self.assertEqual(self.sb.calls_of("fastboot")[-1], "boot " + boot)

    def test_failed_boot_is_worded_with_the_windows_exit_code(self):
        boot = self.image("boot.img", boot_image(b"boot"))
        state = fastboot_device()
        state["fastboot"]["boot_failures"] = 2
        self.sb.set_state(state)
        code, out, err = self.sb.run(["boot", "--image", win(boot)])
        self.assertEqual(code, 1)
        self.assertTrue(err.endswith("\nLỗi: fastboot boot " + win(boot) + " thất bại (exit code: 1)\n"), err)
        self.assertEqual(self.sb.calls_of("fastboot").count("boot " + boot), 2)

    def test_a_batch_tool_that_cannot_be_started_is_no_refusal(self):
        # cmd.exe cannot pass "%" on unchanged: the boot never starts, so nothing was refused and
        # the phone is not sent back to its bootloader.
        folder = os.path.join(self.sb.root, "100% ảnh")
        os.makedirs(folder)
        boot = os.path.join(folder, "boot.img")
        with open(boot, "wb") as f:
            f.write(boot_image(b"boot"))
        tool = os.path.join(self.sb.tools, "fastboot.cmd")
        with open(tool, "w", newline="\r\n") as f:
            f.write('@"%~dp0fastboot.exe" %*\n@exit /b %errorlevel%\n')
        code, out, err = self.sb.run(["boot", "--image", win(boot)], env={"XNU_FASTBOOT": win(tool)})
        self.assertEqual(code, 1)
        self.assertNotIn("Bootloader từ chối", out)
        self.assertTrue(err.startswith("Lỗi: Không chạy được fastboot (không chạy tệp lệnh " + win(tool) + ": "), err)
        self.assertIn("(có %)", err)
        self.assertEqual(self.sb.calls_of("fastboot")[-1], "getvar unlocked")  # checked, then left alone

    def test_flash_root_writes_the_chosen_image(self):
        root = self.image("root image.img", b"root")
        target = os.path.join(self.sb.root, "written.img")
        state = fastboot_device()
        state["fastboot"]["flash_to"] = {"ipados": target}
        self.sb.set_state(state)
        code, out, err = self.sb.run(["flash-root", "--device", "sheng", "--image", win(root)], stdin="XOA\n")
        # fastboot reports its steps on standard error, as the real tool does.
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("Lỗi", err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"root")


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """Redirects and odd reason phrases, which the shared loopback server does not make."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        if self.path.startswith("/r/") and self.path.split("/")[2].isdigit():
            location = self.server.locations[int(self.path.split("/")[2])]
            self.send_response(302, "Found")
            self.send_header("Location", location.format(port=self.server.server_address[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/hop/"):
            n = int(self.path.split("/")[2])
            self.send_response(302, "Found")
            self.send_header("Location", "/hop/{}/x".format(n - 1) if n > 0 else "/dl/dev/index.toml")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/reason/"):
            self.wfile.write(b"HTTP/1.1 418 Kh\xc3\xb4ng \xff c\xc3\xb3\r\nContent-Length: 0\r\n\r\n")
            return
        body = self.server.files.get(self.path)
        if body is None and "/ok/" in self.path:
            body = self.server.files["/dl/dev/index.toml"]
        if body is None:
            self.send_response(404, "Not Found")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Output(SandboxTest):
    """What we print and what the programs we start print reach the reader whole and in the order
    written, whoever reads: slowly, through cmd.exe's 2>&1, or a Windows parent that gives one pipe
    as both streams; also after we have ended, from a program a step left running."""
    LINES = 1047  # of 1000 bytes, alternately on standard output and error
    FAILURE = "Lỗi: Lệnh thất bại (exit code: 3)\n"

    def setUp(self):
        super().setUp()
        self.engine = os.path.join(self.sb.root, "engine")
        os.makedirs(os.path.join(self.engine, "spew"))
        echo = win(os.path.join(BUILD, "test-tools", "argv_echo.exe"))
        profile = Server.PROFILE.replace('id = "dev"', 'id = "spew"')
        profile += '[device.logs]\ncwd = "."\ncmd = ["{}"]\n'.format(echo.replace("\\", "\\\\"))
        with open(os.path.join(self.sb.bin, "devices.toml"), "w", encoding="utf-8") as f:
            f.write(profile)
        self.args = ["logs", "--device", "spew", "--dir", win(self.engine)]
        self.header = "» (.) {}\n".format(echo).encode()
        self.lines = [str(i).ljust(999, chr(ord("a") + i % 26)).encode() + b"\n" for i in range(self.LINES)]

    def spew_env(self):
        return self.sb.env(extra={"ARGV_ECHO_LINES": str(self.LINES), "ARGV_ECHO_EXIT": "3"})

    def check_merged(self, out):
        expected = self.header + b"".join(self.lines) + self.FAILURE.encode()
        self.assertEqual(len(out), len(expected))
        self.assertTrue(out == expected, "out of order")

    def test_a_slow_reader_gets_every_byte(self):
        proc = subprocess.Popen(["wine", self.sb.exe] + self.args, cwd=self.sb.work, env=self.spew_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = []
        reader = threading.Thread(target=lambda: err.append(proc.stderr.read()))
        reader.start()
        out = b""
        # A pager's pace: 16 KiB every 30 ms.
        while piece := os.read(proc.stdout.fileno(), 16384):
            out += piece
            time.sleep(0.03)
        reader.join(TIMEOUT)
        self.assertEqual(proc.wait(timeout=TIMEOUT), 1)
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(len(out), len(self.header) + 1000 * ((self.LINES + 1) // 2))
        self.assertTrue(out == self.header + b"".join(self.lines[0::2]))
        self.assertTrue(err[0] == b"".join(self.lines[1::2]) + self.FAILURE.encode())

    def test_one_pipe_for_both_streams_keeps_the_order(self):
        merged = subprocess.run(["wine", "cmd", "/c", win(self.sb.exe)] + self.args + ["2>&1"], cwd=self.sb.work,
                                env=self.spew_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.check_merged(merged.stdout)
        one_pipe = os.path.join(BUILD, "test-tools", "one_pipe.exe")
        parent = subprocess.run(["wine", one_pipe, win(self.sb.exe)] + self.args, cwd=self.sb.work, env=self.spew_env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(parent.returncode, 1)
        self.check_merged(parent.stdout)

    def test_a_program_left_running_never_holds_the_run(self):
        # It prints for 6 s; the run ends soon after the step itself, with what had come by then.
        lines = 300
        proc = subprocess.run(["wine", self.sb.exe] + self.args, cwd=self.sb.work,
                              env=self.sb.env(extra={"ARGV_ECHO_BACKGROUND": str(lines)}), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = proc.stdout.decode()
        self.assertTrue(out.startswith(self.header.decode()), out)
        heard = out[len(self.header.decode()):]
        every = "".join("background {}\n".format(i) for i in range(lines))
        # Whole lines in order, and not all of them.
        self.assertTrue(every.startswith(heard) and heard.endswith("\n") or heard == "", heard)
        self.assertLess(len(heard), len(every), heard)


class Server(SandboxTest):
    PROFILE = ('[[device]]\nid = "dev"\nname = "Dev"\nsoc = "S"\nfastboot_products = ["devprod"]\n'
               'root_partition = "userdata"\nboot_image = "boot.img"\nroot_image = "root.img"\n'
               'default_os = "27"\nos = ["27"]\nrepos = []\n[device.build]\ncwd = "."\ncmd = ["true"]\n')

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.sb.bin, "devices.toml"), "w", encoding="utf-8") as f:
            f.write(self.PROFILE)
        self.srv = tempfile.mkdtemp(prefix="brenvik-srv-")
        self.addCleanup(shutil.rmtree, self.srv, True)
        self.server = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "http_server.py"), "--root", self.srv],
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        self.base = "http://127.0.0.1:{}".format(int(self.server.stdout.readline()))
        self.engine = os.path.join(self.sb.root, "Thư mục Động cơ")

    def publish(self, boot=b"boot bytes", root=b"r" * 5000):
        files = ""
        for kind, name, data in (("boot", "boot.img", boot), ("root", "root.img", root)):
            path = os.path.join(self.srv, "dl", "dev", "ipados-27.1", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            files += '\n[[build.files]]\nkind = "{}"\npath = "ipados-27.1/{}"\nsize = {}\nsha256 = "{}"\n'.format(
                kind, name, len(data), hashlib.sha256(data).hexdigest())
        text = '[[build]]\nos = "27"\nprofile = "ipados-27.1"\ndate = "2026-02-03"\n' + files
        with open(os.path.join(self.srv, "dl", "dev", "index.toml"), "w") as f:
            f.write(text)
        return text

    def test_pull_downloads_checks_digests_into_a_non_ascii_engine_folder(self):
        self.publish()
        code, out, err = self.sb.run(["pull", "--device", "dev", "--server", self.base + "/dl", "--dir", win(self.engine)])
        self.assertEqual((code, err), (0, ""), out)
        folder = os.path.join(self.engine, "dev", "images", "ipados-27.1")
        self.assertEqual(out,
                         "» Tải boot.img (0.00 GB)\n  boot.img: 100% (0.00 GB / 0.00 GB)\n"
                         "» Tải root.img (0.00 GB)\n  root.img: 100% (0.00 GB / 0.00 GB)\n"
                         "✓ boot.img đúng SHA-256\n✓ root.img đúng SHA-256\n"
                         "Xong: " + win(folder) + "\n")
        with open(os.path.join(folder, "boot.img"), "rb") as f:
            self.assertEqual(f.read(), b"boot bytes")
        code, out, err = self.sb.run(["pull", "--device", "dev", "--server", self.base + "/dl", "--dir", win(self.engine)])
        self.assertEqual(out, "✓ boot.img đã có\n✓ root.img đã có\nXong: " + win(folder) + "\n")

    def test_pull_runs_to_its_end_when_its_reader_is_gone(self):
        # The window that reads a task closes: the task's prints go nowhere, its work goes on.
        self.publish()
        args = ["pull", "--device", "dev", "--server", self.base + "/dl", "--dir", win(self.engine)]
        proc = subprocess.Popen(["wine", self.sb.exe] + args, cwd=self.sb.work, env=self.sb.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        folder = os.path.join(self.engine, "dev", "images", "ipados-27.1")
        with open(os.path.join(folder, "root.img"), "rb") as f:
            self.assertEqual(f.read(), b"r" * 5000)

    def test_a_held_file_is_named_in_the_error(self):
        self.publish()
        args = ["pull", "--device", "dev", "--server", self.base + "/dl", "--dir", win(self.engine)]
        self.assertEqual(self.sb.run(args)[0], 0)
        self.publish(boot=b"new boot bytes")
        boot = os.path.join(self.engine, "dev", "images", "ipados-27.1", "boot.img")
        # Another Windows program holds the old image open, without letting it be replaced.
        holder = subprocess.Popen(["wine", os.path.join(BUILD, "test-tools", "argv_echo.exe")], stdout=subprocess.PIPE,
                                  env=self.sb.env(extra={"ARGV_ECHO_HOLD": win(boot), "ARGV_ECHO_SLEEP_MS": "600000"}))
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertTrue(holder.stdout.readline().startswith(b"pid "))
        code, out, err = self.sb.run(args)
        self.assertEqual(code, 1)
        prefix = "Lỗi: Không ghi được " + win(boot) + ": "
        self.assertTrue(err.startswith(prefix) and err.count("\n") == 1, err)
        self.assertNotIn("Permission denied", err)

    def test_release_twice_with_a_read_only_image(self):
        config = os.path.join(self.engine, "dev", "Tolvex", "out", "dev", "ipados-27.1", "cfg")
        for sub, name, data in (("image", "boot.img", b"boot"), ("userdata", "root.img", b"root")):
            os.makedirs(os.path.join(config, sub))
            path = os.path.join(config, sub, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o444)  # read-only for Windows
        release = os.path.join(self.engine, "dev", "release", "dev")
        for attempt in range(2):
            code, out, err = self.sb.run(["release", "--device", "dev", "--dir", win(self.engine)])
            self.assertEqual((code, err), (0, ""), attempt)
            with open(os.path.join(release, "ipados-27.1", "boot.img"), "rb") as f:
                self.assertEqual(f.read(), b"boot")
        with open(os.path.join(release, "index.toml"), encoding="utf-8") as f:
            self.assertIn('sha256 = "{}"'.format(hashlib.sha256(b"root").hexdigest()), f.read())

    def publish_entries(self, entries):
        """Serves files at the given paths and an index of them: (path, bytes, size in the index)."""
        files = ""
        for path, data, size in entries:
            full = os.path.join(self.srv, "dl", "dev", *path.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            files += '\n[[build.files]]\nkind = "boot"\npath = "{}"\nsize = {}\nsha256 = "{}"\n'.format(
                path, size, hashlib.sha256(data).hexdigest())
        with open(os.path.join(self.srv, "dl", "dev", "index.toml"), "w", encoding="utf-8") as f:
            f.write('[[build]]\nos = "27"\nprofile = "p-27"\ndate = "2026-02-03"\n' + files)

    def pull(self, server):
        return self.sb.run(["pull", "--device", "dev", "--server", server, "--dir", win(self.engine)])

    def test_a_name_with_a_drive_letter_is_refused_before_any_request(self):
        # Joined to the build folder, "C:planted.txt" would name a file on drive C instead.
        self.publish_entries([("b/C:planted.txt", b"planted", 7)])
        code, out, err = self.pull(self.base + "/dl")
        self.assertEqual((code, out, err), (1, "", "Lỗi: Tên file lạ: b/C:planted.txt\n"))
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.assertFalse(os.path.exists(os.path.join(drive_c, "planted.txt")))
        self.assertFalse(os.path.exists(os.path.join(drive_c, "windows", "system32", "planted.txt")))

    def test_names_an_address_must_encode_are_fetched(self):
        self.publish_entries([("p-27/boot #1 é%.img", b"boot bytes", 10)])
        code, out, err = self.pull(self.base + "/dl")
        self.assertEqual((code, err), (0, ""), out)
        with open(os.path.join(self.engine, "dev", "images", "p-27", "boot #1 é%.img"), "rb") as f:
            self.assertEqual(f.read(), b"boot bytes")

    def test_a_reply_passing_its_size_stops_there_and_leaves_nothing(self):
        self.publish_entries([("p-27/boot.img", b"b" * 1000, 1000)])
        for mode in ("endless", "huge"):
            code, out, err = self.pull(self.base + "/m/{}/dl".format(mode))
            self.assertEqual(code, 1, mode)
            self.assertRegex(err, r"^Lỗi: boot\.img tải về sai \(\d+ byte, SHA-256 [0-9a-f]{64}\); đã xoá, tải lại\n$")
            received = int(err.split("(")[1].split(" ")[0])
            self.assertTrue(1000 < received <= 1000 + 1024 * 1024, err)
            self.assertEqual(os.listdir(os.path.join(self.engine, "dev", "images", "p-27")), [], mode)

    def test_pull_refuses_a_short_body_a_wrong_digest_and_a_missing_index(self):
        self.publish()
        # The server announces the whole length and closes one byte short: WinHTTP calls that a
        # success, the client must not.
        code, out, err = self.sb.run(["pull", "--device", "dev", "--server", self.base + "/m/truncate/dl",
                                      "--dir", win(self.engine)])
        self.assertEqual(code, 1)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("Lỗi: "))
        self.assertFalse(os.path.exists(os.path.join(self.engine, "dev", "images", "ipados-27.1", "boot.img")))

        with open(os.path.join(self.srv, "dl", "dev", "ipados-27.1", "boot.img"), "wb") as f:
            f.write(b"boot bytez")
        code, out, err = self.sb.run(["pull", "--device", "dev", "--server", self.base + "/dl", "--dir", win(self.engine)])
        self.assertEqual(code, 1)
        self.assertIn("SHA-256", err)

        code, out, err = self.sb.run(["remote", "--device", "dev", "--server", self.base + "/nothing",
                                      "--dir", win(self.engine)])
        self.assertEqual((code, err), (1, "Lỗi: Không tải được {}/nothing/dev/index.toml: HTTP status 404 Not Found\n"
                                          .format(self.base)))


class Redirects(SandboxTest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.sb.bin, "devices.toml"), "w", encoding="utf-8") as f:
            f.write(Server.PROFILE)
        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), QuietHandler)
        self.httpd.daemon_threads = True
        self.httpd.files = {"/dl/dev/index.toml": b'[[build]]\nos = "27"\nprofile = "p-27"\ndate = "2026-01-01"\n'
                                                  b'\n[[build.files]]\nkind = "boot"\npath = "p/boot.img"\nsize = 1\n'
                                                  b'sha256 = "ab"\n'}
        self.httpd.requests = []
        self.httpd.locations = [location for location, _ in self.LOCATIONS]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.addCleanup(self.httpd.server_close)
        self.addCleanup(self.httpd.shutdown)
        self.base = "http://127.0.0.1:{}".format(self.httpd.server_address[1])

    def remote(self, server):
        return self.sb.run(["remote", "--device", "dev", "--server", server, "--dir", win(self.sb.root)])

    # A Location header and the request it leads to, from a first request of /r/N/dev/index.toml.
    LOCATIONS = [
        ("../../ok/a", "/r/ok/a"),
        ("../../../../../ok/b", "/ok/b"),
        ("/ok/c?next=http://elsewhere/x", "/ok/c?next=http://elsewhere/x"),
        ("HTTP://127.0.0.1:{port}/ok/d", "/ok/d"),
        ("/ok/e#part", "/ok/e"),
        ("//127.0.0.1:{port}/ok/f", "/ok/f"),
        ("./../../../ok/g/./h/../i", "/ok/g/i"),
        ("/ok/j?", "/ok/j"),
    ]

    def test_locations_resolve_alike_in_both_clients(self):
        clients = [("windows", self.remote)]
        if LINUX_EXE:
            clients.append(("linux", lambda server: self.linux_remote(server)))
        for name, remote in clients:
            for n, (location, expected) in enumerate(self.LOCATIONS):
                self.httpd.requests.clear()
                code, out, err = remote("{}/r/{}".format(self.base, n))
                self.assertEqual((code, err), (0, ""), (name, location))
                self.assertEqual(self.httpd.requests, ["/r/{}/dev/index.toml".format(n), expected], (name, location))

    def linux_remote(self, server):
        # A copy beside the same devices.toml.
        exe = os.path.join(self.sb.bin, "brenvik")
        if not os.path.exists(exe):
            shutil.copy(LINUX_EXE, exe)
        proc = subprocess.run([exe, "remote", "--device", "dev", "--server", server, "--dir", self.sb.root],
                              cwd=self.sb.work, capture_output=True, text=True, timeout=TIMEOUT)
        return proc.returncode, proc.stdout, proc.stderr

    def test_up_to_five_redirects_are_followed(self):
        code, out, err = self.remote(self.base + "/hop/4")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("p-27", out)
        code, out, err = self.remote(self.base + "/hop/5")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "Lỗi: Không tải được {}/hop/5/dev/index.toml: HTTP status 302 Found\n".format(self.base))

    def test_a_reason_phrase_that_is_not_utf8_is_read_lossily(self):
        code, out, err = self.remote(self.base + "/reason")
        self.assertEqual(err, "Lỗi: Không tải được {}/reason/dev/index.toml: HTTP status 418 Không \ufffd có\n"
                         .format(self.base))


CHIP_GREEN = (226, 247, 232)
ACCENT = (0x7c, 0x4d, 0xff)
STOP_FILL = (255, 235, 234)  # the stop button's light red fill on the white card


class Image:
    """A binary PPM as ImageMagick writes it."""

    def __init__(self, ppm):
        parts = ppm.split(maxsplit=4) if ppm.startswith(b"P6") else [b"P6", b"0", b"0", b"255", b""]
        self.width, self.height = int(parts[1]), int(parts[2])
        self.rgb = parts[4]

    def find(self, colour, tolerance):
        hits = []
        for i in range(0, min(len(self.rgb), self.width * self.height * 3), 3):
            if all(abs(self.rgb[i + k] - colour[k]) <= tolerance for k in range(3)):
                hits.append(((i // 3) % self.width, (i // 3) // self.width))
        return hits


class Tls(SandboxTest):
    def test_an_untrusted_certificate_is_refused_before_any_request(self):
        srv = tempfile.mkdtemp(prefix="brenvik-tls-")
        self.addCleanup(shutil.rmtree, srv, True)
        cert, key, log = (os.path.join(srv, n) for n in ("cert.pem", "key.pem", "requests.log"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       capture_output=True, check=True)
        os.makedirs(os.path.join(srv, "dl", "dev"))
        with open(os.path.join(srv, "dl", "dev", "index.toml"), "w") as f:
            f.write("")
        server = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "http_server.py"), "--root", srv,
                                   "--cert", cert, "--key", key, "--log", log], stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        base = "https://127.0.0.1:{}/dl".format(int(server.stdout.readline()))
        with open(os.path.join(self.sb.bin, "devices.toml"), "w", encoding="utf-8") as f:
            f.write(Server.PROFILE)
        code, out, err = self.sb.run(["remote", "--device", "dev", "--server", base, "--dir", win(self.sb.root)])
        self.assertEqual((code, out), (1, ""))
        prefix = "Lỗi: Không tải được {}/dev/index.toml: ".format(base)
        self.assertTrue(err.startswith(prefix) and len(err) > len(prefix) + 1 and err.count("\n") == 1, err)
        self.assertFalse(os.path.exists(log) and open(log).read(), "a request got through")


def on_path(name):
    return shutil.which(name) is not None


class Window(SandboxTest):
    """The window under Xvfb: it opens, follows the fake device, and its stop button ends a task."""

    def window_id(self, display):
        r = subprocess.run(["xdotool", "search", "--name", "^Brenvik Tool$"], capture_output=True, text=True,
                           env={**os.environ, "DISPLAY": display})
        ids = r.stdout.split()
        return ids[0] if ids else None

    def screenshot(self, display, window, name="shot.png"):
        shot = os.path.join(self.sb.root, name)
        r = subprocess.run(["import", "-display", display, "-window", window, shot], capture_output=True)
        return shot if r.returncode == 0 else None

    def pixel(self, shot, x, y):
        r = subprocess.run(["convert", shot, "-crop", "1x1+{}+{}".format(x, y), "-depth", "8", "txt:-"],
                           capture_output=True, text=True)
        if r.returncode != 0 or "#" not in r.stdout:
            return None
        rgb = r.stdout.strip().splitlines()[-1].split("#")[1][:6]
        return tuple(int(rgb[k:k + 2], 16) for k in (0, 2, 4))

    def image(self, display, window):
        shot = self.screenshot(display, window)
        r = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True)
        return Image(r.stdout)

    def find(self, display, window, colour, tolerance):
        return self.image(display, window).find(colour, tolerance)

    def wait_for(self, what, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = what()
            if value:
                return value
            time.sleep(0.3)
        return what()

    def open_window(self):
        """Starts the window on its own Xvfb screen with the fake fastboot device; returns the
        display, the window's id and its process once the device chip is drawn."""
        if not (on_path("Xvfb") and on_path("xdotool") and on_path("import")):
            self.skipTest("Xvfb, xdotool or ImageMagick is not installed")
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.kill)
        display = ":" + xvfb.stdout.readline().strip()
        self.sb.set_state(fastboot_device())
        env = self.sb.env(extra={"DISPLAY": display})
        window = subprocess.Popen(["wine", self.sb.exe, "--dir", win(os.path.join(self.sb.root, "Engine"))],
                                  cwd=self.sb.work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: window.poll() is None and window.kill())

        wid = self.wait_for(lambda: self.window_id(display), WAIT)
        self.assertIsNotNone(wid, "no window appeared")
        # The first frames: the page background, then the watcher's "supported" chip for the fake
        # fastboot device (green at alpha 36 on white).
        shot = self.wait_for(lambda: (lambda s: s if s and self.pixel(s, 4, 4) == (0xf2, 0xf2, 0xf7) else None)(
            self.screenshot(display, wid)), WAIT)
        self.assertIsNotNone(shot, "the page was not drawn")
        shutil.copy(shot, os.path.join(BUILD, "window-wine.png"))
        self.assertIsNone(window.poll(), "the window ended early")

        # The watcher finds the fake fastboot device through the relay: a "supported" chip.
        self.assertTrue(self.wait_for(lambda: self.find(display, wid, CHIP_GREEN, 4), WAIT), "no device chip")
        shutil.copy(self.screenshot(display, wid), os.path.join(BUILD, "window-wine-device.png"))
        self.assertIsNone(window.poll(), "the window ended early")
        return display, wid, window

    def test_window_opens_and_shows_the_device(self):
        self.open_window()

    def xdotool(self, display, *args):
        subprocess.run(["xdotool"] + list(args), env={**os.environ, "DISPLAY": display}, check=True)

    def click(self, display, wid, x, y):
        self.xdotool(display, "mousemove", "--window", wid, str(x), str(y))
        time.sleep(0.3)
        self.xdotool(display, "click", "--window", wid, "1")

    def hangs(self):
        path = self.sb.state_path + ".hangs"
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def log_text(self, display, wid):
        """The log card's lines as OCR reads them, enlarged three times, in lower case."""
        shot = self.screenshot(display, wid, "log.png")
        big = os.path.join(self.sb.root, "log-big.png")
        subprocess.run(["convert", shot, "-crop", "740x380+530+395", "-resize", "300%", big], check=True)
        r = subprocess.run(["tesseract", big, "-", "-l", "vie", "--psm", "6"], capture_output=True, text=True)
        return r.stdout.lower()

    def test_stop_ends_a_running_task_and_its_child(self):
        display, wid, window = self.open_window()
        if not on_path("tesseract"):
            self.skipTest("tesseract is not installed")
        # "fastboot --version", doctor's first call, never answers until its caller is gone.
        with open(self.sb.state_path + ".hang", "w", encoding="utf-8") as f:
            f.write("--version")
        # "Kiểm tra công cụ" and "Xoá": the accent-coloured texts at the log card's top right.
        image = self.image(display, wid)
        accent = [(x, y) for x, y in image.find(ACCENT, 40) if x > image.width // 2 and y < image.height - 40]
        self.assertTrue(accent, "no log card buttons")
        left = min(x for x, _ in accent)
        row = sorted(y for x, y in accent if x < left + 10)
        self.click(display, wid, left + 20, row[len(row) // 2])

        self.assertTrue(self.wait_for(lambda: "held --version" in self.hangs(), WAIT), "doctor did not call fastboot")
        stop = self.wait_for(lambda: self.find(display, wid, STOP_FILL, 2), WAIT)
        self.assertTrue(stop, "no stop button while the task runs")
        shutil.copy(self.screenshot(display, wid), os.path.join(BUILD, "window-wine-task.png"))
        xs, ys = sorted(x for x, _ in stop), sorted(y for _, y in stop)
        self.click(display, wid, xs[len(xs) // 2], ys[len(ys) // 2])

        # The grandchild (fastboot.exe, the relay) is gone: its connection closed.
        self.assertTrue(self.wait_for(lambda: "ended --version" in self.hangs(), WAIT),
                        "fastboot.exe still runs: " + repr(self.hangs()))
        # The task ended: the stop button went away, and the log tells the request, then the end line.
        # (OCR reads the log's small type loosely: a few letters and the marks may come out wrong.)
        # The end line's kind is not checked: taskkill ends the children first, and doctor, seeing
        # its tool die, exits 0 before it is ended itself, so the line reads "✓ Xong".
        self.assertTrue(self.wait_for(lambda: not self.find(display, wid, STOP_FILL, 2), WAIT), "the task still runs")
        ended = re.compile(r"đã \S+ \S+ dừng\.\s*\n\W{0,3}(xong|kết thúc lỗi \(exit code: ?\d+\))\s*\n")
        text = self.wait_for(lambda: (lambda t: t if ended.search(t) else None)(self.log_text(display, wid)), WAIT)
        shutil.copy(self.screenshot(display, wid), os.path.join(BUILD, "window-wine-stopped.png"))
        self.assertTrue(text, "no stop request and end line in the log: " + self.log_text(display, wid))
        self.assertIsNone(window.poll(), "the window ended")


if __name__ == "__main__":
    unittest.main()
