#pragma once
// The only code that starts adb and fastboot. Every call finds the tool afresh and starts a new
// process; nothing is kept between calls, so the window's device watcher may call in from its own
// thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_wait.hpp"
#include "platform/process.hpp"

namespace brenvik {

// One line of `adb devices` / `fastboot devices`.
struct DeviceListEntry {
    std::string serial;
    std::string state;  // device, unauthorized, recovery, fastboot, ...
    bool operator==(const DeviceListEntry&) const = default;
};

// The program to start for a tool: the environment variable's value when set (unchanged), else
// platform-tools/<file> beside our executable, else <file> beside it, else the bare file name for
// the search path. <file> carries ".exe" in Windows builds.
std::string find_tool(const std::string& env_name, const std::string& program);
std::string adb_path();       // find_tool("XNU_ADB", "adb")
std::string fastboot_path();  // find_tool("XNU_FASTBOOT", "fastboot")

// adb's text without its notices about starting its server ("* daemon not running; starting now
// at tcp:5037", "* daemon started successfully"): they come first when no server ran yet, and are
// never the reason for what follows. Lines end in "\n".
std::string without_server_notices(std::string_view text);

// Why an adb run failed, its server notices left out. adb says it on standard error, except for
// some failures it prints on standard output (a failed push: "adb: error: failed to copy ...",
// then its summary line); there its own "adb: " line names the reason, else the last line it wrote.
std::string adb_failure_reason(const CapturedOutput& run);

// adb, captured: its standard output (exit status not looked at, standard error dropped).
std::expected<std::string, std::string> adb_output(const std::vector<std::string>& args);
std::expected<std::vector<DeviceListEntry>, std::string> list_adb_devices();
// `adb -s SERIAL shell getprop NAME`, trimmed; absent when empty or when adb cannot run.
std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name);
// `adb -s SERIAL reboot bootloader`; what adb prints reaches the user as it prints it, shown as
// outside text.
std::expected<void, std::string> adb_reboot_bootloader(const std::string& serial);
// adb, captured: trimmed standard output, or "adb ARGS thất bại: REASON" on a non-zero exit (REASON:
// adb's standard error, or where that is empty the line of standard output that says why; the
// arguments and the reason shown by the rule for outside text).
std::expected<std::string, std::string> run_adb_checked(const std::vector<std::string>& args);

// fastboot passes what it prints to our console as it prints it, shown as outside text (it quotes
// the phone); success exactly on exit status 0.
// Every fastboot call is ended, with the wait's error, once it has waited for a missing device
// longer than `wait` allows.
std::expected<void, std::string> run_fastboot(const std::vector<std::string>& args,
                                              const DeviceWait& wait = device_check_wait());
// The same, telling a tool that could not be started (`started` false) apart from one that ran
// and failed or waited too long for the phone.
struct FastbootFailure {
    std::string text;
    bool started = true;
};
std::expected<void, FastbootFailure> try_fastboot(const std::vector<std::string>& args,
                                                  const DeviceWait& wait = device_check_wait());
// fastboot, captured: standard output immediately followed by standard error.
std::expected<std::string, std::string> fastboot_output(const std::vector<std::string>& args,
                                                        const DeviceWait& wait = device_check_wait());
// `fastboot getvar NAME`: the value, absent when no line answers it.
std::expected<std::optional<std::string>, std::string> fastboot_getvar(const std::string& name,
                                                                       const DeviceWait& wait = device_check_wait());
// Serials listed by `fastboot devices` in state "fastboot", in listing order.
std::expected<std::vector<std::string>, std::string> list_fastboot_devices();

// Parsers of tool output, free of I/O. The phone writes the values: getvar and getprop answers come
// out through the rule for outside text (shown_server_text). A listing's serials stay as written,
// since they go back to the tools to address the device; show them by that rule.
std::vector<DeviceListEntry> parse_device_list(std::string_view text);
std::optional<std::string> parse_getvar(std::string_view text, std::string_view name);
// A `getprop` answer: trimmed, absent when empty.
std::optional<std::string> parse_getprop(std::string_view text);

}  // namespace brenvik
