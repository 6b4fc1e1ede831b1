#include "device/tools.hpp"

#include <functional>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shown_run.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace brenvik {
namespace {

constexpr std::string_view kInstallHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh brenvik, hoặc đặt biến "
    "XNU_FASTBOOT";

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

ProcessSpec spec_for(std::string program, const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = args;
    return spec;
}

std::string joined(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

// Follows what a fastboot run prints. fastboot says "< waiting for any device >" (or the serial in
// place of "any device") on a line of its own when no device answers, and then waits without end;
// from then on each quiet moment costs one poll of the wait, until the tool says more.
class DeviceWaitWatch {
public:
    explicit DeviceWaitWatch(const DeviceWait& wait) : wait_(wait) {}

    void seen(int stream, std::string_view bytes) {
        // The announcement comes on standard error (or on the one pipe of both, stream 0);
        // anything on standard output is an answer.
        if (stream == 1) {
            waiting_ = false;
            polls_ = 0;
            return;
        }
        line_.append(bytes);
        waiting_ = false;
        for (auto nl = line_.find('\n'); nl != std::string::npos; nl = line_.find('\n')) {
            waiting_ = std::string_view(line_).substr(0, nl).starts_with("< waiting for ");
            line_.erase(0, nl + 1);
        }
        if (!line_.empty()) waiting_ = false;  // it went on after the line: the device answered
        if (!waiting_) polls_ = 0;
    }

    // Called when the tool has been quiet: nothing (end it) once the wait is used up, else how
    // long to listen before the next call. A poll's sleep happens here, so that a test's sleeper
    // sets the pace; the tool's answer is looked for at once after it.
    std::optional<std::chrono::milliseconds> on_quiet() {
        if (!waiting_) return kListen;
        if (polls_ >= wait_.polls) {
            gave_up_ = true;
            return std::nullopt;
        }
        wait_.sleep(kPollInterval);
        ++polls_;
        return std::chrono::milliseconds(0);
    }

    bool gave_up() const { return gave_up_; }

private:
    static constexpr std::chrono::milliseconds kListen{200};
    const DeviceWait& wait_;
    std::string line_;  // the unfinished last line of standard error
    bool waiting_ = false;
    int polls_ = 0;
    bool gave_up_ = false;
};

std::string start_failure(const std::string& os_text) {
    return fmt::format("Không chạy được fastboot ({}). {}.", os_text, kInstallHint);
}

}  // namespace

std::string find_tool(const std::string& env_name, const std::string& program) {
    if (auto v = env_var(env_name)) return *v;
#ifdef _WIN32
    const std::string file = program + ".exe";
#else
    const std::string file = program;
#endif
    auto exe = current_exe();
    if (!exe || !exe->has_parent_path()) return file;
    const fs::path dir = exe->parent_path();
    for (const fs::path& candidate : {dir / "platform-tools" / path_from_utf8(file), dir / path_from_utf8(file)})
        if (is_file(candidate)) return utf8_of_path(candidate);
    return file;
}

std::string adb_path() { return find_tool("XNU_ADB", "adb"); }
std::string fastboot_path() { return find_tool("XNU_FASTBOOT", "fastboot"); }

namespace {

// What adb says about starting (or restarting) its server, before what it has to say.
bool is_server_notice(std::string_view line) {
    line = trim(line);
    if (line.starts_with("* daemon not running;") || line == "* daemon started successfully") return true;
    // An older or newer server is replaced first.
    return (line.starts_with("adb server version (") || line.starts_with("adb server is out of date")) &&
           line.ends_with("killing...");
}

}  // namespace

std::string without_server_notices(std::string_view text) {
    std::string kept;
    for (std::string_view line : split_lines(text))
        if (!is_server_notice(line)) kept.append(line).push_back('\n');
    return kept;
}

std::string adb_failure_reason(const CapturedOutput& r) {
    const std::string err = without_server_notices(r.err);
    if (auto said = trim(err); !said.empty()) return std::string(said);
    std::string_view last, own;
    const std::string out = without_server_notices(r.out);
    for (std::string_view line : split_lines(out)) {
        line = trim(line);
        if (line.empty()) continue;
        last = line;
        if (line.starts_with("adb: ")) own = line;
    }
    return std::string(own.empty() ? last : own);
}

std::expected<std::string, std::string> adb_output(const std::vector<std::string>& args) {
    auto r = run_captured(spec_for(adb_path(), args));
    if (!r) return std::unexpected(fmt::format("Không chạy được adb ({}). {}.", r.error(), kInstallHint));
    return std::move(r->out);
}

std::expected<std::vector<DeviceListEntry>, std::string> list_adb_devices() {
    auto out = adb_output({"devices"});
    if (!out) return std::unexpected(out.error());
    return parse_device_list(*out);
}

std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name) {
    auto out = adb_output({"-s", serial, "shell", "getprop", name});
    if (!out) return std::nullopt;
    return parse_getprop(*out);
}

std::expected<void, std::string> adb_reboot_bootloader(const std::string& serial) {
    // adb passes on what the phone answers.
    auto st = run_shown(spec_for(adb_path(), {"-s", serial, "reboot", "bootloader"}));
    if (!st) return std::unexpected(fmt::format("Không chạy được adb ({})", st.error()));
    if (!st->success()) return std::unexpected(fmt::format("adb reboot bootloader thất bại ({})", st->text()));
    return {};
}

std::expected<std::string, std::string> run_adb_checked(const std::vector<std::string>& args) {
    auto r = run_captured(spec_for(adb_path(), args));
    if (!r) return std::unexpected(fmt::format("Không chạy được adb ({})", r.error()));
    // The arguments carry the device's serial, and the phone writes the reason adb passes on.
    if (!r->status.success())
        return std::unexpected(fmt::format("adb {} thất bại: {}", shown_server_text(joined(args)),
                                           shown_server_lines(adb_failure_reason(*r))));
    return std::string(trim(r->out));
}

namespace {

// Runs fastboot, ended once it has waited for a missing device past `wait`; a start failure
// (`started` false) or that wait is the error. What it prints goes to `sink` as it arrives, or
// without one to the user, shown as outside text: fastboot passes on the phone's own words.
std::expected<ExitStatus, FastbootFailure> run_fastboot_watched(
    const std::vector<std::string>& args, const DeviceWait& wait,
    const std::function<void(int, std::string_view)>& sink = {}) {
    DeviceWaitWatch watch(wait);
    OutputWatch how;
    how.output = [&](int stream, std::string_view bytes) {
        watch.seen(stream, bytes);
        if (sink) sink(stream, bytes);
    };
    how.on_quiet = [&] { return watch.on_quiet(); };
    const ProcessSpec spec = spec_for(fastboot_path(), args);
    auto st = sink ? run_watched(spec, how) : run_shown(spec, how);
    if (!st) return std::unexpected(FastbootFailure{start_failure(st.error()), false});
    if (watch.gave_up()) return std::unexpected(FastbootFailure{wait.error});
    return *st;
}

}  // namespace

std::expected<void, FastbootFailure> try_fastboot(const std::vector<std::string>& args, const DeviceWait& wait) {
    auto st = run_fastboot_watched(args, wait);
    if (!st) return std::unexpected(std::move(st.error()));
    if (!st->success())
        return std::unexpected(FastbootFailure{fmt::format("fastboot {} thất bại ({})", joined(args), st->text())});
    return {};
}

std::expected<void, std::string> run_fastboot(const std::vector<std::string>& args, const DeviceWait& wait) {
    auto r = try_fastboot(args, wait);
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
}

std::expected<std::string, std::string> fastboot_output(const std::vector<std::string>& args, const DeviceWait& wait) {
    std::string out, err;
    auto keep = [&](int stream, std::string_view bytes) { (stream == 1 ? out : err).append(bytes); };
    auto st = run_fastboot_watched(args, wait, keep);
    if (!st) return std::unexpected(std::move(st.error().text));
    return decode_utf8_lossy(out) + decode_utf8_lossy(err);
}

std::expected<std::optional<std::string>, std::string> fastboot_getvar(const std::string& name,
                                                                       const DeviceWait& wait) {
    auto out = fastboot_output({"getvar", name}, wait);
    if (!out) return std::unexpected(out.error());
    return parse_getvar(*out, name);
}

std::expected<std::vector<std::string>, std::string> list_fastboot_devices() {
    auto out = fastboot_output({"devices"});
    if (!out) return std::unexpected(out.error());
    std::vector<std::string> serials;
    for (auto& e : parse_device_list(*out))
        if (e.state == "fastboot") serials.push_back(std::move(e.serial));
    return serials;
}

std::vector<DeviceListEntry> parse_device_list(std::string_view text) {
    std::vector<DeviceListEntry> entries;
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with("List of") || line.starts_with("*")) continue;
        std::vector<std::string_view> words;
        std::string_view rest = trim_start(line);
        while (!rest.empty() && words.size() < 2) {
            std::string_view word = first_word(rest);
            words.push_back(word);
            rest = trim_start(rest.substr(word.size()));
        }
        if (words.size() < 2) continue;
        entries.push_back({std::string(words[0]), std::string(words[1])});
    }
    return entries;
}

std::optional<std::string> parse_getprop(std::string_view text) {
    auto value = trim(text);
    if (value.empty()) return std::nullopt;
    return shown_server_text(value);
}

std::optional<std::string> parse_getvar(std::string_view text, std::string_view name) {
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        while (line.starts_with("(bootloader)")) line.remove_prefix(std::string_view("(bootloader)").size());
        line = trim_start(line);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return shown_server_text(trim(line.substr(name.size() + 1)));
    }
    return std::nullopt;
}

}  // namespace brenvik
