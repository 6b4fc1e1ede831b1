#pragma once
// Device-probe queries answering from fields and counting every call, in place of adb and
// fastboot.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/probe.hpp"

namespace brenvik::test {

struct FakeWatchTools {
    std::expected<std::vector<DeviceListEntry>, std::string> adb = std::vector<DeviceListEntry>{};
    std::map<std::string, std::string> props;
    std::expected<std::vector<std::string>, std::string> fastboot = std::vector<std::string>{};
    std::optional<std::string> product;
    int adb_calls = 0, prop_calls = 0, fastboot_calls = 0, product_calls = 0;

    // The queries, reading this object's fields when called.
    WatchTools tools() {
        return WatchTools{
            [this] {
                ++adb_calls;
                return adb;
            },
            [this](const std::string&, const std::string& name) -> std::optional<std::string> {
                ++prop_calls;
                auto it = props.find(name);
                if (it == props.end()) return std::nullopt;
                return it->second;
            },
            [this] {
                ++fastboot_calls;
                return fastboot;
            },
            [this](const std::string&) {
                ++product_calls;
                return product;
            },
        };
    }
};

}  // namespace brenvik::test
