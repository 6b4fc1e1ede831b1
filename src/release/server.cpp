/*
 * Reads the server setting from config.toml and forms request addresses from it; both address
 * builders go through checked_base, so a setting is accepted or refused alike for downloads and
 * for the catalogue.
 */
#include "release/server.hpp"

#include <optional>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "release/file_names.hpp"
#include "release/toml_records.hpp"

namespace brenvik {
namespace {

// Trimmed, trailing slashes removed, and only lower-case http:// or https:// accepted.
std::optional<std::string_view> checked_base(std::string_view setting) {
    std::string_view s = trim(setting);
    while (s.ends_with('/')) s.remove_suffix(1);
    if (s.size() >= 7 && s.starts_with("http://")) return s;
    if (s.size() >= 8 && s.starts_with("https://")) return s;
    return std::nullopt;
}

}  // namespace

std::string read_server_setting(const std::filesystem::path& engine) {
    auto text = read_file(engine / "config.toml");
    // An unreadable or non-UTF-8 file gives the empty text, which join_server_url then refuses as
    // an unset server.
    if (!text || !is_valid_utf8(*text)) return {};
    auto config = parse_config_toml(*text);
    if (!config || trim(config->server).empty()) return {};
    // Returned untrimmed; checked_base trims it when an address is formed.
    return config->server;
}

std::expected<std::string, std::string> join_server_url(std::string_view setting, std::string_view id) {
    auto base = checked_base(setting);
    if (!base)
        return std::unexpected(std::string(
            "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server"));
    std::string url(*base);
    url += '/';
    url += url_segment(id);
    return url;
}

std::expected<std::string, std::string> api_base_url(std::string_view setting) {
    auto base = checked_base(setting);
    if (!base)
        return std::unexpected(std::string("Chưa đặt máy chủ (Engine/config.toml: server = \"https://…/dl\")"));
    std::string_view b = *base;
    if (b.ends_with("/dl")) b.remove_suffix(3);
    return std::string(b);
}

}  // namespace brenvik
