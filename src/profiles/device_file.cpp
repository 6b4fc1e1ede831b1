/*
 * Declares, for each profile record type, which TOML keys map to which fields, and uses those
 * descriptions to read whole profile texts and standalone boot-menu files. Each Describe get
 * builds its description once, in a function-local static, and returns it by reference, so every
 * read uses the same object. Extra, MenuSystem and Menu are declared with UnknownKeys::reject, and
 * the remaining records with UnknownKeys::skip. parse_device_file prefixes a failure with its
 * source name, while parse_menu_file passes the reader's error through unchanged.
 */
#include "profiles/device_file.hpp"

#include <fmt/format.h>

#include "platform/assets.hpp"
#include "profiles/profile_records_toml.hpp"

namespace brenvik {

namespace toml_read {

// A function-local static is initialised once, on the first call, even when several threads make
// that call at the same time.
const RecordDesc<Version>& Describe<Version>::get() {
    static const RecordDesc<Version> d{"Version", UnknownKeys::skip,
                                       {required("version", &Version::version), empty("date", &Version::date),
                                        empty("changes", &Version::changes)}};
    return d;
}

const RecordDesc<Repo>& Describe<Repo>::get() {
    static const RecordDesc<Repo> d{
        "Repo", UnknownKeys::skip, {required("name", &Repo::name), required("url", &Repo::url), none("rev", &Repo::rev)}};
    return d;
}

const RecordDesc<Step>& Describe<Step>::get() {
    static const RecordDesc<Step> d{"Step", UnknownKeys::skip, {required("cwd", &Step::cwd), required("cmd", &Step::cmd)}};
    return d;
}

// Each key is bound to its member pointer through required, empty or none; keys not listed here
// are declared as rejected.
const RecordDesc<Extra>& Describe<Extra>::get() {
    static const RecordDesc<Extra> d{"Extra",
                                     UnknownKeys::reject,
                                     {required("from", &Extra::from), required("id", &Extra::id),
                                      required("title", &Extra::title), empty("args", &Extra::args),
                                      none("confirm", &Extra::confirm), none("action", &Extra::action)}};
    return d;
}

const RecordDesc<MenuSystem>& Describe<MenuSystem>::get() {
    static const RecordDesc<MenuSystem> d{
        "MenuSystem",
        UnknownKeys::reject,
        {required("id", &MenuSystem::id), required("title", &MenuSystem::title), required("os", &MenuSystem::os),
         required("partition", &MenuSystem::partition), required("offset", &MenuSystem::offset),
         none("after", &MenuSystem::after)}};
    return d;
}

// The "default" key is bound to default_ because default is a C++ keyword and cannot name a field.
const RecordDesc<Menu>& Describe<Menu>::get() {
    static const RecordDesc<Menu> d{"Menu",
                                    UnknownKeys::reject,
                                    {none("timeout", &Menu::timeout), none("default", &Menu::default_),
                                     none("theme", &Menu::theme), empty("rename", &Menu::rename),
                                     empty("hide", &Menu::hide), empty("icon", &Menu::icon),
                                     empty("extra", &Menu::extra), empty("system", &Menu::system)}};
    return d;
}

// Device skips keys it does not list, while the Menu, Extra and MenuSystem records it can hold are
// declared to reject them.
const RecordDesc<Device>& Describe<Device>::get() {
    static const RecordDesc<Device> d{
        "Device",
        UnknownKeys::skip,
        {
            required("id", &Device::id),
            required("name", &Device::name),
            required("soc", &Device::soc),
            empty("docs", &Device::docs),
            empty("image", &Device::image),
            empty("status", &Device::status),
            empty("features", &Device::features),
            empty("issues", &Device::issues),
            empty("versions", &Device::versions),
            empty("os_names", &Device::os_names),
            required("fastboot_products", &Device::fastboot_products),
            required("root_partition", &Device::root_partition),
            empty("root_partitions", &Device::root_partitions),
            required("boot_image", &Device::boot_image),
            required("root_image", &Device::root_image),
            required("default_os", &Device::default_os),
            required("os", &Device::os),
            none("seed_env", &Device::seed_env),
            none("ipsw_env", &Device::ipsw_env),
            empty("env", &Device::env),
            empty("ipsw", &Device::ipsw),
            empty("host_tools", &Device::host_tools),
            empty("install_hint", &Device::install_hint),
            empty("first_install_args", &Device::first_install_args),
            empty("first_install_note", &Device::first_install_note),
            required("repos", &Device::repos),
            empty("prepare", &Device::prepare),
            required("build", &Device::build),
            none("build_root", &Device::build_root),
            none("bootimg", &Device::bootimg),
            none("logs", &Device::logs),
            none("menu", &Device::menu),
        }};
    return d;
}

const RecordDesc<File>& Describe<File>::get() {
    // The file's only bound key is "device", the list of Device records.
    static const RecordDesc<File> d{"File", UnknownKeys::skip, {required("device", &File::device)}};
    return d;
}

}  // namespace toml_read

std::expected<File, std::string> parse_device_file(std::string_view text, std::string_view source) {
    auto file = toml_read::read_toml<File>(text);
    // The reader's error is wrapped with the source name; with kBuiltinSourceName the message
    // begins "devices.toml gắn sẵn lỗi: ".
    if (!file) return std::unexpected(fmt::format("{} lỗi: {}", source, file.error()));
    // Moving out of the expected avoids copying the whole parsed device list.
    return std::move(*file);
}

// Menu is read as the top-level table, so a menu file writes the Menu keys without an enclosing
// table.
std::expected<Menu, std::string> parse_menu_file(std::string_view text) { return toml_read::read_toml<Menu>(text); }

std::string_view builtin_profile_text() { return asset("devices.toml"); }

}  // namespace brenvik
