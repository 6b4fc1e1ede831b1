#!/usr/bin/env bash
# The Windows stage of the tests: builds brenvik.exe and its test programs, then runs the Windows
# unit tests and the Windows end-to-end tests under Wine (installing Wine first when missing).
set -euo pipefail
# Ctrl-C stops the stage even when it reaches a Wine program, which takes it and ends normally.
trap 'exit 130' INT
root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
"$root/scripts/install-packages.sh" wine xvfb xauth xdotool imagemagick openssl python3 procps

"$root/scripts/build-windows.sh"
build="${BRENVIK_WINDOWS_BUILD_DIR:-$root/build-windows}"
echo "» Paths meet text only through the platform's UTF-8 helpers"
"$root/scripts/check-path-text.sh" "$build"

# One Wine prefix for the run, its server kept alive by a waiting process so that every start
# after the first is warm; no crash dialogs or debugger dumps.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/.ready" ]; then
  # A prefix whose making was interrupted is made anew, once the Wine processes that the
  # interrupted run left working in it have stopped.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi
wineserver -p 2>/dev/null || true  # may already run
wine "$build/test-tools/argv_echo.exe" >/dev/null 2>&1 &  # warms the prefix up
warm=$!
keeper_fifo=$(mktemp -u)
mkfifo "$keeper_fifo"
# The keeper: a Wine process that waits on its input until the run ends.
wine cmd /c "set /p x=" <"$keeper_fifo" >/dev/null 2>&1 &
exec 9>"$keeper_fifo"
cleanup() {
  exec 9>&-
  rm -f "$keeper_fifo"
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
wait "$warm" || true

echo "» Windows unit tests under Wine"
# The shared tests that need the Unix build skip themselves here and say why.
# The taskkill stand-in is named the way users could name another: through XNU_TASKKILL.
(cd "$build/test-tools" && XNU_TASKKILL="Z:$build/test-tools/taskkill.exe" BRENVIK_TEST_SUPPORT="Z:$root/tests/support" \
  wine unit_tests_windows.exe --gtest_brief=1)

echo "» Windows end-to-end tests under Wine"
# The system interpreter starts faster than a version manager's shim, and every fake tool call is one start.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
linux_exe="${BRENVIK_BUILD_DIR:-$root/build}/brenvik"
[ -x "$linux_exe" ] || linux_exe=""
BRENVIK_WINDOWS_BUILD="$build" BRENVIK_LINUX_EXE="$linux_exe" \
  "$python" "$root/tests/windows/e2e_windows.py" -v 2>&1 | tee "$build/e2e-windows.log" | grep -E '^(Ran|OK|FAILED|ERROR|FAIL:)|\.\.\. (FAIL|ERROR)' || true
grep -q '^OK' "$build/e2e-windows.log" || { cat "$build/e2e-windows.log"; exit 1; }
echo "✓ Windows stage: $(( $(date +%s) - started )) s"
