// The scan of the builds already on disk: the images folder, where pulled builds land, and the
// build output folder, where a release folder sits in the folder named after its OS.
#include "gui/workers/local_builds.hpp"

#include <algorithm>

#include "device/images.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "release/os_id.hpp"

namespace fs = std::filesystem;

namespace brenvik::gui {
namespace {

// The label of a build folder name: the display name of the first OS id the name belongs to, else
// the name itself.
std::string label_of_name(const Device& profile, const std::string& name) {
    auto id = os_for_file_name(profile.os, name);
    if (!id) return name;
    auto shown = profile.os_names.find(*id);
    return shown != profile.os_names.end() ? shown->second : *id;
}

// The last component of a folder as text, when it is a normal name that is valid UTF-8.
std::string usable_name(const fs::path& folder) {
    const fs::path last = folder.filename();
    const std::string name = utf8_of_path(last);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return {};
    return name;
}

}  // namespace

std::vector<LocalBuild> scan_local_builds(const Device& profile, const fs::path& engine_dir) {
    const fs::path device_dir = engine_dir / path_from_utf8(profile.id);
    struct Root {
        fs::path path;
        bool build_output;
    };
    const Root roots[] = {{device_dir / "images", false}, {build_output_dir(engine_dir, profile.id), true}};
    std::vector<LocalBuild> builds;
    for (const Root& root : roots) {
        std::vector<FoundFile> files;
        collect_named_files(root.path, profile.boot_image, 5, files);
        sort_newest_first(files);
        for (const FoundFile& file : files) {
            if (!file.path.has_parent_path()) continue;
            const fs::path f = file.path.parent_path();
            fs::path build_folder = f;
            fs::path name_folder = f;
            if (root.build_output) {
                // The image sits in a sub-folder (boot/) of a release folder, which sits in the
                // folder named after its OS.
                if (f.has_parent_path()) build_folder = f.parent_path();
                if (f.has_parent_path() && f.parent_path().has_parent_path())
                    name_folder = build_name_folder(file.path);
            }
            std::string label = label_of_name(profile, usable_name(name_folder));
            bool seen = std::any_of(builds.begin(), builds.end(), [&](const LocalBuild& b) { return b.label == label; });
            if (!seen) builds.push_back(LocalBuild{std::move(label), utf8_of_path(build_folder)});
        }
    }
    return builds;
}

}  // namespace brenvik::gui
