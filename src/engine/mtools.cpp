#include "engine/mtools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::expected<std::string, std::string> run_mtools(const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = args.at(0);
    spec.args.assign(args.begin() + 1, args.end());
    spec.env = {{"MTOOLS_SKIP_CHECK", "1"}};
    // mtools' own handling of Ctrl-C leaves a FAT half-written: a call always runs to its end, and
    // the caller stops between two calls (DeferredStop). Without a terminal it can ask nothing: a
    // name clash it would ask about fails the call at once.
    spec.own_session = true;
    auto result = run_captured(spec);
    if (!result) return std::unexpected(fmt::format("Không chạy được {} ({}); cài mtools", args[0], result.error()));
    if (!result->status.success())
        return std::unexpected(fmt::format("{} thất bại: {}", fmt::join(args, " "), trim(result->err)));
    return std::move(result->out);
}

}  // namespace brenvik
