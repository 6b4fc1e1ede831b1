#include <algorithm>

#include <fmt/format.h>

#include "device/images.hpp"
#include "engine/steps.hpp"
#include "platform/files.hpp"

namespace brenvik {
namespace fs = std::filesystem;

void stamp_version_txt(const fs::path& engine, const Device& device) {
    if (device.versions.empty()) return;
    std::vector<FoundFile> manifests;
    collect_named_files(build_output_dir(engine, device.id), "package.manifest.json", 4, manifests);
    if (manifests.empty()) return;
    sort_newest_first(manifests);
    // Among several manifests of the same newest time, the one the walk met last.
    std::size_t pick = 0;
    while (pick + 1 < manifests.size() && manifests[pick + 1].modified == manifests.front().modified) ++pick;
    // A refused write only loses the stamp; the build itself succeeded.
    (void)write_file(manifests[pick].path.parent_path() / "version.txt",
                     fmt::format("{}\n", device.versions.front().version));
}

}  // namespace brenvik
