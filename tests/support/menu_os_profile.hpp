#pragma once
// The test profile "tab" with one menu card (iPadOS 27 on the partition `ipados` at `offset`), for
// the menu-OS writer's tests; `extra_cards` is appended TOML.
#include <string>

namespace brenvik::test {

inline std::string menu_os_profile(const std::string& offset, const std::string& extra_cards = "") {
    return R"([[device]]
id = "tab"
name = "Test Tab"
soc = "X1"
fastboot_products = ["tab"]
root_partition = "tolvex"
boot_image = "boot.img"
root_image = "root.img"
default_os = "macos-27"
os = ["27", "macos-27"]
repos = []
build = { cwd = ".", cmd = ["true"] }

[device.menu]
[[device.menu.system]]
id = "ipados"
title = "iPadOS"
os = "27"
partition = "ipados"
offset = )" + offset + "\n" + extra_cards;
}

}  // namespace brenvik::test
