#pragma once
// The built-in list of devices the community has ported the boot loader to. The window shows them
// as devices in development and names an unprofiled connected device with them.
#include <string_view>
#include <vector>

#include "profiles/records.hpp"

namespace brenvik {

// The top-level table of the list text.
struct CommunityFile {
    std::vector<Community> device;
};

// The list read from `text`, without the entries a profile already covers (its `id` or one of its
// `fastboot_products`, compared exactly). A text that does not read gives an empty list.
std::vector<Community> read_community_list(std::string_view text, const std::vector<Device>& profiles);

// The same for the list carried inside the program.
std::vector<Community> load_community_list(const std::vector<Device>& profiles);

}  // namespace brenvik
