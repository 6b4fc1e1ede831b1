#pragma once
// Display values of the window that belong to whoever ships the program.
#include <string_view>

namespace brenvik::gui::settings {

// The bottom bar's link to the kernel sources: its text and its address.
inline constexpr std::string_view kKernelSourceText = "example.org/xnu";
inline constexpr std::string_view kKernelSourceUrl = "https://example.org/xnu";

// The developer named in the bottom bar's credit line.
inline constexpr std::string_view kDeveloperName = "Example Developer";

}  // namespace brenvik::gui::settings
