#pragma once
// Records the build server publishes or the engine folder holds: plain values read once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "profiles/records.hpp"

namespace brenvik {

// The engine folder's config.toml. Keys other than `server` are ignored.
struct Config {
    std::string server;
};

// One file of a published build.
struct FileEntry {
    std::string kind;  // "boot" or "root"
    std::string path;  // "{profile}/{file name}" below the device's server folder
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// One published build.
struct Build {
    std::string os;
    std::string profile;  // the build's folder name, on the server and locally
    std::string date;     // "YYYY-MM-DD" or empty; shown, never parsed
    std::vector<FileEntry> files;
};

// A device's index.toml.
struct Index {
    std::vector<Build> build;
};

// A device's info.toml.
struct DeviceInfo {
    std::string status;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
};

// One value of the server's device catalogue.
struct CatalogEntry {
    std::string name;
    std::string soc;
    std::optional<std::string> image;
    bool custom = false;
    std::string status;
    std::vector<std::string> features;
    std::vector<std::string> systems;

    bool operator==(const CatalogEntry&) const = default;
};

// Device id to entry; nothing may rely on its order.
using Catalog = std::map<std::string, CatalogEntry>;

}  // namespace brenvik
