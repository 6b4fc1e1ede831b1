#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// Whole-file reads and writes; failures carry the OS's error text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brenvik
