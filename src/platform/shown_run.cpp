#include "platform/shown_run.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/console.hpp"
#include "platform/deferred_stop.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::expected<ExitStatus, std::string> run_shown(const ProcessSpec& spec, OutputWatch watch) {
    // A Ctrl-C reaches the child from the console as it reaches us: we stop only once the child has
    // ended and all it printed is shown, its clean-up included.
    DeferredStop stop;
    std::array<ShownTextStream, 2> shown;
    auto show = [&](int stream, const std::string& text) {
        if (text.empty()) return;
        std::FILE* to = stream == 1 ? stdout : stderr;
        write_out(to, text);
        std::fflush(to);  // a partial line or "\r" progress shows at once
    };
    auto seen = std::move(watch.output);
    watch.share_stdin = true;
    watch.stop = &stop;
    // Where our two streams go to one place, the child's stay in their order on the way there.
    watch.one_pipe = output_streams_shared();
    watch.output = [&](int stream, std::string_view bytes) {
        if (seen) seen(stream, bytes);
        show(stream == 2 ? 2 : 1, shown[stream == 2 ? 1 : 0].feed(bytes));
    };
    auto status = run_watched(spec, watch);
    show(1, shown[0].finish());
    show(2, shown[1].finish());
    return status;
}

}  // namespace brenvik
