#pragma once
// Device profile records: plain values read once from TOML (see toml_reader.hpp) and never
// written back. Optional fields are unset when their key is absent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenvik {

// Maps of texts hold their keys in ascending byte order.
using TextMap = std::map<std::string, std::string>;

struct Version {
    std::string version;
    std::string date;
    std::vector<std::string> changes;
};

struct Repo {
    std::string name;
    std::string url;
    std::optional<std::string> rev;
};

struct Step {
    std::string cwd;
    std::vector<std::string> cmd;
};

struct Extra {
    std::string from;
    std::string id;
    std::string title;
    std::string args;
    std::optional<std::string> confirm;
    std::optional<std::string> action;
};

struct MenuSystem {
    std::string id;
    std::string title;
    std::string os;
    std::string partition;
    std::int64_t offset = 0;
    std::optional<std::string> after;
};

struct Menu {
    std::optional<std::int64_t> timeout;
    std::optional<std::string> default_;  // key `default`
    std::optional<std::string> theme;
    TextMap rename;
    std::vector<std::string> hide;
    TextMap icon;
    std::vector<Extra> extra;
    std::vector<MenuSystem> system;
};

struct Device {
    std::string id;
    std::string name;
    std::string soc;
    std::string docs;
    std::string image;
    std::string status;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
    TextMap os_names;
    std::vector<std::string> fastboot_products;
    std::string root_partition;
    TextMap root_partitions;
    std::string boot_image;
    std::string root_image;
    std::string default_os;
    std::vector<std::string> os;
    std::optional<std::string> seed_env;
    std::optional<std::string> ipsw_env;
    TextMap env;
    TextMap ipsw;
    std::vector<std::string> host_tools;
    std::string install_hint;
    std::vector<std::string> first_install_args;
    std::string first_install_note;
    std::vector<Repo> repos;
    std::vector<Step> prepare;
    Step build;
    std::optional<Step> build_root;
    std::optional<Step> bootimg;
    std::optional<Step> logs;
    std::optional<Menu> menu;
};

// One device of the built-in community list: shown by the window, never installable.
struct Community {
    std::string id;
    std::string name;
    std::string soc;
    std::uint32_t ports = 0;
    friend bool operator==(const Community&, const Community&) = default;
};

struct File {
    std::vector<Device> device;
};

}  // namespace brenvik
