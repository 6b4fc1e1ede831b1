#pragma once
// What every console command receives, and what it gives back. It sits at the lowest module whose
// commands take it, so that device, release and engine commands need nothing from the entry point.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "profiles/records.hpp"

namespace brenvik {

// Option exactly as typed (dashes included) to its value; flags map to the empty text.
using OptionMap = std::map<std::string, std::string>;

// What every command and the console menu receive.
struct CliContext {
    std::vector<Device> devices;  // merged profiles; the first match wins
    std::filesystem::path engine;
    OptionMap options;

    // The option's value, or nothing when it was not given.
    std::optional<std::string> option(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
    bool flag(const std::string& name) const { return options.contains(name); }
};

// Success, or the one message text that main prints after "Lỗi: ".
using Status = std::expected<void, std::string>;

}  // namespace brenvik
