/*
 * Locates other builds' payload images and adds their kernels to the menu being edited.
 * find_payload_for_os searches the profile's build output for payload.img files, newest first, and
 * maps each file's OS folder to an OS id. add_menu_systems uses it for each card, reads that
 * build's original menu, takes its xnu entry and passes it, with the payload's size, to
 * insert_menu_system.
 */
#include "engine/menu_payloads.hpp"

#include <system_error>

#include <fmt/format.h>

#include "device/images.hpp"
#include "engine/menu_merge.hpp"
#include "engine/menu_systems.hpp"
#include "engine/mtools.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "release/os_id.hpp"

namespace brenvik {
namespace fs = std::filesystem;

std::optional<PayloadBuild> find_payload_for_os(const fs::path& engine, const Device& profile, std::string_view os) {
    std::vector<FoundFile> found;
    collect_named_files(build_output_dir(engine, profile.id), "payload.img", 5, found);
    // Newest first, so the first file whose folder maps to os is the one returned.
    sort_newest_first(found);
    for (const auto& file : found) {
        auto folder = payload_os_folder(file.path);
        // Payloads without a usable OS folder name, or whose folder maps to no OS, are passed
        // over.
        if (!folder) continue;
        auto id = os_for_file_name(profile.os, *folder);
        if (id && *id == os) return PayloadBuild{file.path, *folder};
    }
    return std::nullopt;
}

std::expected<void, std::string> add_menu_systems(const fs::path& engine, const Device& profile,
                                                  const std::vector<MenuSystem>& cards, std::string_view os_folder,
                                                  MenuDocument& document) {
    // When the edited folder maps to no OS, no card is skipped.
    auto edited_os = os_for_file_name(profile.os, os_folder);
    for (const auto& card : cards) {
        if (edited_os && *edited_os == card.os) continue;  // the payload being edited is that system
        auto other = find_payload_for_os(engine, profile, card.os);
        if (!other)
            return std::unexpected(fmt::format("Chưa có bản build {} để đưa vào menu; build trước", card.os));

        // The other build's menu as its build made it: the saved copy when boot-menu already ran there.
        fs::path saved = other->path.parent_path() / "tolvex.orig.toml";
        std::string text;
        std::error_code ec;
        // The saved copy beside the payload is preferred; otherwise the menu is read out of the
        // FAT image itself with mtype.
        if (fs::is_regular_file(saved, ec)) {
            auto read = read_text_file(saved);
            if (!read) return std::unexpected(read.error());
            text = std::move(*read);
        } else {
            auto read = run_mtools({"mtype", "-i", path_text(other->path),
                                    "::/EFI/Tolvex/tolvex.toml"});
            if (!read) return std::unexpected(read.error());
            text = std::move(*read);
        }
        auto menu = parse_menu_document(text);
        if (!menu) return std::unexpected(fmt::format("tolvex.toml của {} lỗi: {}", other->os_folder, menu.error()));

        const toml::table* kernel = nullptr;
        // Only the first entry with id "xnu" is used; a menu without an entry array fails as
        // having no xnu entry.
        if (const auto* entries = menu->get_as<toml::array>("entry"))
            for (const auto& e : *entries)
                if (const auto* id = menu_entry_id(e); id && *id == "xnu") {
                    kernel = e.as_table();
                    break;
                }
        if (!kernel)
            return std::unexpected(fmt::format("tolvex.toml của {} không có mục xnu", other->os_folder));

        // The whole image size becomes the region's length in the block_slice.
        auto size = fs::file_size(other->path, ec);
        if (ec) return std::unexpected(ec.message());
        if (auto added = insert_menu_system(document, card, *kernel, size); !added) return added;
        print_out("Menu: thêm {} từ {} (vùng {} byte của phân vùng '{}' tại {})\n", card.title, other->os_folder, size,
                  card.partition, card.offset);
    }
    return {};
}

}  // namespace brenvik
