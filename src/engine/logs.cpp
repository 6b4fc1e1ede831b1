#include "engine/logs.hpp"

#include <fmt/format.h>

#include "device/detect.hpp"
#include "engine/helpers.hpp"
#include "engine/steps.hpp"
#include "platform/paths.hpp"

namespace brenvik {
namespace fs = std::filesystem;

Status run_logs(const CliContext& ctx) {
    auto device = resolve_device(ctx);
    if (!device) return std::unexpected(device.error());
    if (!device->logs) return std::unexpected(fmt::format("{} chưa có cách đọc nhật ký", device->id));
    // The step runs the support script, so it must be on disk (and its patches applied) first.
    if (auto r = write_engine_helpers(ctx.engine / path_from_utf8(device->id), device->id); !r) return r;
    // The log step reads the device, not a build: none of the build variables apply. It prints the
    // phone's log, which is outside text.
    return run_step(ctx.engine, device->id, *device->logs, device->default_os, {}, StepEnv{}, StepOutput::shown);
}

}  // namespace brenvik
