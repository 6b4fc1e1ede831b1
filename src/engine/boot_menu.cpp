#include "engine/boot_menu.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "device/detect.hpp"
#include "device/images.hpp"
#include "engine/helpers.hpp"
#include "engine/menu_assets.hpp"
#include "engine/menu_document.hpp"
#include "engine/menu_merge.hpp"
#include "engine/menu_payloads.hpp"
#include "engine/menu_systems.hpp"
#include "engine/mtools.hpp"
#include "engine/steps.hpp"
#include "platform/console.hpp"
#include "platform/deferred_stop.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"
#include "platform/text.hpp"
#include "profiles/device_file.hpp"
#include "release/os_id.hpp"

namespace brenvik {
namespace fs = std::filesystem;

namespace {

std::expected<Menu, std::string> menu_settings(const CliContext& ctx, const Device& profile) {
    if (auto file = ctx.option("--menu")) {
        auto text = read_text_file(path_from_utf8(*file));
        if (!text) return std::unexpected(fmt::format("Không đọc được {}: {}", *file, text.error()));
        auto menu = parse_menu_file(*text);
        if (!menu) return std::unexpected(fmt::format("{} lỗi: {}", *file, menu.error()));
        return *menu;
    }
    if (!profile.menu) return std::unexpected(fmt::format("{} chưa có cấu hình menu; dùng --menu FILE", profile.id));
    return *profile.menu;
}

// The OS folder name becomes "{os}" of the bootimg step, whose command is usually a shell script.
// A name that holds shell syntax (a folder unpacked from someone else's archive, say) would run as
// code there, so only plain names are taken: ASCII letters and digits, ".", "_", "-", "+", and
// non-ASCII letters.
bool is_plain_os_folder_name(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
}

// "  - title" for every entry, "(ẩn)" for hidden ones, "?" where there is no title.
void print_entries(const MenuDocument& document) {
    const auto* entries = document.get_as<toml::array>("entry");
    if (!entries) return;
    for (const auto& node : *entries) {
        std::string_view mark = "-";
        std::string title = "?";
        if (const auto* entry = node.as_table()) {
            // Only the boolean false hides; value<bool>() would also take the integer 0.
            if ((*entry)["enabled"].value_exact<bool>() == false) mark = "(ẩn)";
            if (auto t = (*entry)["title"].value<std::string>()) title = *t;
        }
        print_out("  {} {}\n", mark, title);
    }
}

// What boot-menu keeps beside the payload: the build's untouched menu and the last one written.
constexpr std::string_view kSavedMenuFile = "tolvex.orig.toml";
constexpr std::string_view kWrittenMenuFile = "tolvex.menu.toml";

// The payload to edit: --image, else the newest payload.img of the build output.
std::expected<fs::path, std::string> find_payload(const CliContext& ctx, const Device& profile) {
    if (auto image = ctx.option("--image")) return require_file(*image);
    auto found = find_newest_file(build_output_dir(ctx.engine, profile.id), "payload.img", 5);
    if (!found) return std::unexpected(std::string("Không thấy payload.img; build trước"));
    return *found;
}

// Removes what runs stopped by force left under temporary names beside the files boot-menu keeps
// in the payload folder. Only while holding the payload's lock.
void remove_left_payload_temporaries(const fs::path& folder) {
    for (std::string_view name : {kSavedMenuFile, kWrittenMenuFile})
        remove_left_temporaries(folder / path_from_utf8(name), ".tmp");
    for (const auto& row : menu_assets())
        remove_left_temporaries(folder / path_from_utf8(menu_asset_local_name(row.name)), ".tmp");
}

// The menu text to start from. On the first run that is the payload's own menu, saved to `saved`;
// once the payload holds our own output, the saved copy, so that edits never pile up.
std::expected<std::string, std::string> original_menu_text(const std::string& image, const fs::path& saved) {
    auto current = run_mtools({"mtype", "-i", image, "::/EFI/Tolvex/tolvex.toml"});
    if (!current) return std::unexpected(current.error());
    if (current->starts_with(kMenuHeader)) {
        auto text = read_text_file(saved);
        if (!text) return std::unexpected(missing_payload_file_text(utf8_of_path(saved), text.error()));
        return std::move(*text);
    }
    if (auto written = write_file(saved, *current); !written) return std::unexpected(written.error());
    return std::move(*current);
}

// The original menu with the engine folder's systems added and the menu settings merged in; the
// new entry is labelled with the display name of the OS the folder names, else the folder name.
std::expected<MenuDocument, std::string> edited_menu(const CliContext& ctx, const Device& profile, const Menu& menu,
                                                     const std::string& os_folder, const std::string& original) {
    auto parsed = parse_menu_document(original);
    if (!parsed) return std::unexpected(payload_menu_error_text(parsed.error()));
    MenuDocument document = std::move(*parsed);

    std::string label = os_folder;
    if (auto id = os_for_file_name(profile.os, os_folder))
        if (auto name = profile.os_names.find(*id); name != profile.os_names.end()) label = name->second;

    if (auto added = add_menu_systems(ctx.engine, profile, menu.system, os_folder, document); !added)
        return std::unexpected(added.error());
    if (auto merged = merge_menu_config(document, menu, label); !merged) return std::unexpected(merged.error());
    return document;
}

// Copies the menu's pictures and fonts, then the rendered menu, into the payload. The files pass
// through `folder` beside the payload, where mcopy takes them from. A Ctrl-C or SIGTERM meanwhile
// lets the running mtools call finish and stops before the next, so the FAT is never left
// half-written; each run starts again from the saved menu, so the next run mends the rest.
Status write_menu_into_payload(const std::string& image, const fs::path& folder, const MenuDocument& document,
                               RunLock& lock) {
    DeferredStop stop;
    // A killed run's last mtools call still finishes: until it has, the payload stays locked.
    lock.share_with_children(true);
    auto mtools = [&](const std::vector<std::string>& args) {
        stop.stop_if_asked();
        auto r = run_mtools(args);
        stop.stop_if_asked();
        return r;
    };
    auto written = [&]() -> Status {
        // The icons folder usually exists already: the clash is skipped, never asked about.
        (void)mtools({"mmd", "-D", "s", "-i", image, "::/EFI/Tolvex/icons"});
        for (const auto& row : menu_assets()) {
            fs::path local = folder / path_from_utf8(menu_asset_local_name(row.name));
            if (auto r = write_file(local, row.bytes); !r) return std::unexpected(r.error());
            auto copied =
                mtools({"mcopy", "-o", "-i", image, path_text(local), fmt::format("::/EFI/Tolvex/{}", row.name)});
            if (!copied) return std::unexpected(copied.error());
        }
        fs::path rendered = folder / path_from_utf8(kWrittenMenuFile);
        if (auto r = write_file(rendered, render_menu_document(document)); !r) return std::unexpected(r.error());
        auto copied = mtools({"mcopy", "-o", "-i", image, path_text(rendered), "::/EFI/Tolvex/tolvex.toml"});
        if (!copied) return std::unexpected(copied.error());
        return {};
    }();
    lock.share_with_children(false);
    return written;
}

// Packs the boot image anew with the profile's `bootimg` step.
Status repack_boot_image(const CliContext& ctx, const Device& profile, const std::string& os_folder) {
    if (!profile.bootimg) return std::unexpected(fmt::format("{} không có bước đóng gói boot.img", profile.id));
    if (auto helpers = write_engine_helpers(ctx.engine / path_from_utf8(profile.id), profile.id); !helpers)
        return helpers;
    auto env = prepare_build_env(ctx, profile, os_folder);
    if (!env) return std::unexpected(env.error());
    return run_step(ctx.engine, profile.id, *profile.bootimg, os_folder, {}, *env);
}

}  // namespace

Status run_boot_menu(const CliContext& ctx) {
    auto profile = resolve_device(ctx);
    if (!profile) return std::unexpected(profile.error());
    auto payload = find_payload(ctx, *profile);
    if (!payload) return std::unexpected(payload.error());
    auto os_folder = payload_os_folder(*payload);
    if (!os_folder || !is_plain_os_folder_name(*os_folder))
        return std::unexpected(std::string("Không đoán được hệ điều hành từ đường dẫn payload.img"));
    auto menu = menu_settings(ctx, *profile);
    if (!menu) return std::unexpected(menu.error());

    const std::string image = path_text(*payload);
    const fs::path folder = payload->parent_path();
    auto lock = lock_for_run(*payload);
    if (!lock) return std::unexpected(lock.error());
    remove_left_payload_temporaries(folder);
    // The boot image is packed again with the support files that setup and build write too.
    // Without an engine folder nothing is set up there, and no folder is made for the lock.
    const fs::path device_folder = ctx.engine / path_from_utf8(profile->id);
    PendingRunLock device_lock(device_folder);
    if (auto taken = device_lock.take_if_there(); !taken) return std::unexpected(taken.error());
    remove_left_device_temporaries(device_folder, profile->id);
    auto original = original_menu_text(image, folder / path_from_utf8(kSavedMenuFile));
    if (!original) return std::unexpected(original.error());
    auto document = edited_menu(ctx, *profile, *menu, *os_folder, *original);
    if (!document) return std::unexpected(document.error());

    // From here on the image changes.
    if (auto written = write_menu_into_payload(image, folder, *document, *lock); !written) return written;
    print_out("Menu mới trong {}:\n", utf8_of_path(*payload));
    print_entries(*document);

    if (auto packed = repack_boot_image(ctx, *profile, *os_folder); !packed) return packed;
    print_out("Xong. Khởi động thử: brenvik choose --device {}\n", profile->id);
    return {};
}

}  // namespace brenvik
