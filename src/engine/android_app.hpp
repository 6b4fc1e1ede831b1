#pragma once
// The command `android-app`: the companion app the program carries, installed on the phone.
#include <string_view>

#include "device/command_context.hpp"

namespace brenvik {

// Installs the companion app carried inside the program with `adb install -r`; a build made
// without the app package says so.
Status run_android_app(const CliContext& ctx);

// Writes `package` to the temporary folder as vexboot.apk and installs it with adb.
Status install_companion_app(std::string_view package);

}  // namespace brenvik
