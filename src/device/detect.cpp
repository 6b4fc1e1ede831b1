/*
 * Finds the single device in fastboot mode and matches it to a profile, brings an adb device into
 * fastboot when none is there, and checks a device before anything is booted or written.
 * detect_fastboot_device underlies resolve_device, verify_device and run_detect, which all start
 * from its serial and product. ensure_fastboot_mode reboots an adb device and then waits through
 * poll_for_fastboot. verify_device runs ensure_fastboot_mode first, so its later checks see a
 * fastboot device. Errors come back as message texts, and the first failing step ends the call.
 */
#include "device/detect.hpp"

#include <fmt/format.h>

#include "device/match.hpp"
#include "device/tools.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::expected<FastbootDevice, std::string> detect_fastboot_device() {
    auto serials = list_fastboot_devices();
    if (!serials) return std::unexpected(serials.error());
    // Exactly one listed device is required: with two plugged in, "Đang cắm 2 máy fastboot; chỉ
    // cắm 1 máy." is returned.
    if (serials->empty())
        return std::unexpected(no_fastboot_device_text());
    if (serials->size() > 1)
        return std::unexpected(fmt::format("Đang cắm {} máy fastboot; chỉ cắm 1 máy.", serials->size()));
    auto product = fastboot_getvar("product");
    if (!product) return std::unexpected(product.error());
    // The product variable may be absent, and it then becomes the empty text, which is matched
    // like any other product.
    return FastbootDevice{serials->front(), product->value_or("")};
}

std::expected<Device, std::string> resolve_device(const CliContext& ctx) {
    // An exact --device id wins without contacting the device. Profiles are scanned in order, so
    // the first one with that id is used.
    if (auto id = ctx.option("--device")) {
        for (const auto& d : ctx.devices)
            if (d.id == *id) return d;
        return std::unexpected(fmt::format("Chưa hỗ trợ máy '{}'. Xem: brenvik devices", *id));
    }
    auto dev = detect_fastboot_device();
    if (!dev) return std::unexpected(dev.error());
    if (auto found = find_profile_for(ctx.devices, dev->product)) return ctx.devices[*found];
    return std::unexpected(
        fmt::format("Máy có product '{}' chưa được hỗ trợ. Xem: brenvik devices", dev->product));
}

std::expected<void, std::string> ensure_fastboot_mode(const Sleeper& sleep) {
    auto serials = list_fastboot_devices();
    if (!serials) return std::unexpected(serials.error());
    if (!serials->empty()) return {};
    // An adb that cannot run counts as no device; the later detection names what is missing.
    auto adb = list_adb_devices();
    if (!adb || adb->empty()) return {};
    // Only the first adb entry is used, and only when its state is "device". Any other state, such
    // as unauthorized, ends with the message asking to allow USB debugging.
    const DeviceListEntry& first = adb->front();
    if (first.state != "device")
        return std::unexpected(fmt::format(
            "Máy đang ở trạng thái adb '{}': bật Gỡ lỗi USB và bấm Cho phép trên máy.",
            shown_server_text(first.state)));
    print_out("Chuyển máy {} sang chế độ fastboot...\n", shown_server_text(first.serial));
    if (auto r = adb_reboot_bootloader(first.serial); !r) return r;
    // The pause gives the phone time to leave Android before the fastboot listing is polled.
    sleep(kRebootPause);
    return wait_for_fastboot(sleep);
}

std::expected<void, std::string> poll_for_fastboot(const FastbootLister& list, const Sleeper& sleep) {
    // Each empty listing is followed by one sleep, so 90 polls one second apart make about 90
    // seconds, the figure in fastboot_not_back_text. A listing error stops the polling at once
    // instead of being retried.
    for (int i = 0; i < kFastbootPolls; ++i) {
        auto serials = list();
        if (!serials) return std::unexpected(serials.error());
        if (!serials->empty()) return {};
        sleep(kPollInterval);
    }
    return std::unexpected(fastboot_not_back_text());
}

std::expected<void, std::string> wait_for_fastboot(const Sleeper& sleep) {
    return poll_for_fastboot(list_fastboot_devices, sleep);
}

std::expected<void, std::string> verify_device(const Device& profile, const Sleeper& sleep) {
    if (auto r = ensure_fastboot_mode(sleep); !r) return r;
    auto dev = detect_fastboot_device();
    if (!dev) return std::unexpected(dev.error());
    if (!profile_fits(profile, dev->product))
        return std::unexpected(fmt::format("Máy đang cắm ({}) có product '{}', không phải {} ({}).",
                                           shown_server_text(dev->serial), dev->product, profile.name, profile.id));
    auto unlocked = fastboot_getvar("unlocked");
    if (!unlocked) return std::unexpected(unlocked.error());
    // The bootloader must report exactly "yes". A missing value fails too and is shown as "không
    // rõ".
    if (*unlocked != "yes")
        return std::unexpected(fmt::format("Bootloader chưa mở khoá (unlocked: {}). Hãy mở khoá trước.",
                                           unlocked->value_or("không rõ")));
    return {};
}

Status run_detect(const std::vector<Device>& devices) {
    auto dev = detect_fastboot_device();
    if (!dev) return std::unexpected(dev.error());
    auto unlocked = fastboot_getvar("unlocked");
    if (!unlocked) return std::unexpected(unlocked.error());
    print_out("Serial: {}\nProduct: {}\nBootloader mở khoá: {}\n", shown_server_text(dev->serial), dev->product,
              unlocked->value_or("không rõ"));
    // A device without a profile is reported but not treated as an error.
    if (auto found = find_profile_for(devices, dev->product))
        print_out("Máy được hỗ trợ: {} (--device {})\n", devices[*found].name, devices[*found].id);
    else
        print_out("Máy này chưa có hồ sơ trong devices.toml.\n");
    return {};
}

Status run_doctor() {
    auto out = fastboot_output({"--version"});
    if (out) {
        std::string_view text = *out;
        // Only the first line of the version output is shown, and a trailing carriage return from
        // Windows line endings is cut off.
        std::string_view line = text.substr(0, text.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The version line is the tool's own words: shown as outside text like the rest of its output.
        print_out("✓ fastboot: {} ({})\n", fastboot_path(), shown_server_text(line));
    } else {
        // A fastboot that cannot be run is printed as a failed check, yet the command still
        // returns success.
        print_out("✗ {}\n", out.error());
    }
    print_out("Windows: chỉ cài/khởi động được. Nếu fastboot không thấy máy, cài driver Xiaomi/Google USB.\n");
    return {};
}

}  // namespace brenvik
