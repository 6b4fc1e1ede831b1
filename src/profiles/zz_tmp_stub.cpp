/*
 * Defines parse_device_file, parse_menu_file and builtin_profile_text to return a default File, a
 * default Menu and empty text, ignoring every argument.
 */
#include "profiles/device_file.hpp"
namespace brenvik {
std::expected<File, std::string> parse_device_file(std::string_view, std::string_view) { return File{}; }
std::expected<Menu, std::string> parse_menu_file(std::string_view) { return Menu{}; }
std::string_view builtin_profile_text() { return ""; }
}
