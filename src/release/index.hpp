#pragma once
// A device's build index on the server: fetching and reading it, and writing it for a release.
#include <expected>
#include <string>
#include <string_view>

#include "release/records.hpp"

namespace brenvik {

// GETs {download base}/{id}/index.toml and reads it. Failures: the address rule's text,
// "Không tải được {address}: {client text}", the client's text alone when the body cannot be read,
// "{address} lỗi: {TOML error}".
std::expected<Index, std::string> fetch_index(std::string_view setting, std::string_view id);

// index.toml as published: [[build]] tables with os, profile, date, each followed by its
// [[build.files]] tables, blank lines between tables.
std::string render_index_toml(const Index& index);

}  // namespace brenvik
