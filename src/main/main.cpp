// brenvik: console tool and desktop window in one executable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/window.hpp"
#include "main/commands.hpp"
#include "main/menu.hpp"
#include "main/options.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"

using namespace brenvik;

namespace {

Status run(int argc, char** argv) {
    const std::vector<std::string> args = program_arguments(argc, argv);
    auto cl = parse_command_line(args);
    if (!cl) return std::unexpected(cl.error());

    const auto exe = current_exe();
    CliContext ctx;
    ctx.engine = locate_engine_dir(cl->options, exe.value_or(std::filesystem::path()));
    auto devices = load_profiles(exe);
    if (!devices) return std::unexpected(devices.error());
    ctx.devices = std::move(*devices);
    ctx.options = std::move(cl->options);

    if (!cl->word || *cl->word == "gui") {
        release_own_console();
        return run_window(std::move(ctx.devices), std::move(ctx.engine));
    }
    if (*cl->word == "menu") return run_console_menu(ctx);
    return run_command(ctx, *cl->word);
}

}  // namespace

int main(int argc, char** argv) {
    make_stdout_line_buffered();
    auto result = run(argc, argv);
    std::fflush(stdout);
    int code = 0;
    if (!result) {
        print_err("Lỗi: {}\n", result.error());
        code = 1;
    }
    // The window leaves detached workers behind (the device watcher, fetches) that may still be
    // running; ending without static destructors keeps them off torn-down objects.
    finish_console();
    std::_Exit(code);
}
