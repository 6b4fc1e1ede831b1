/*
 * Reads the community device list from TOML and removes each entry that a device profile already
 * describes. The Describe specialisations tell the generic TOML reader which keys map to which
 * fields of Community and of the file's top table, both declared with UnknownKeys::skip.
 * load_community_list passes the bundled asset text to read_community_list.
 */
#include "profiles/community.hpp"

#include <algorithm>

#include "platform/assets.hpp"
#include "profiles/toml_reader.hpp"

namespace brenvik {

namespace toml_read {

template <>
struct Describe<Community> {
    static const RecordDesc<Community>& get() {
        static const RecordDesc<Community> d{"Community",
                                             UnknownKeys::skip,
                                             {required("id", &Community::id), required("name", &Community::name),
                                              empty("soc", &Community::soc), empty("ports", &Community::ports)}};
        return d;
    }
};

template <>
struct Describe<CommunityFile> {
    static const RecordDesc<CommunityFile>& get() {
        static const RecordDesc<CommunityFile> d{
            "CommunityFile", UnknownKeys::skip, {required("device", &CommunityFile::device)}};
        return d;
    }
};

}  // namespace toml_read

std::vector<Community> read_community_list(std::string_view text, const std::vector<Device>& profiles) {
    // The text is fixed inside the program, so a failure is not the user's to see: no list.
    auto file = toml_read::read_toml<CommunityFile>(text);
    if (!file) return {};
    // An entry counts as profiled when its id equals some profile's id or appears in that
    // profile's fastboot_products; each entry is checked against every profile.
    auto profiled = [&profiles](const std::string& id) {
        return std::ranges::any_of(profiles, [&id](const Device& d) {
            return d.id == id || std::ranges::find(d.fastboot_products, id) != d.fastboot_products.end();
        });
    };
    std::vector<Community> kept;
    // Entries are moved out of the parsed file, which is discarded afterwards; the list keeps its
    // order.
    for (auto& entry : file->device)
        if (!profiled(entry.id)) kept.push_back(std::move(entry));
    return kept;
}

std::vector<Community> load_community_list(const std::vector<Device>& profiles) {
    return read_community_list(asset("community.toml"), profiles);
}

}  // namespace brenvik
