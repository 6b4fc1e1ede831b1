// Install options, the install and boot buttons, and the wipe confirmation's content.
#include "gui/install/install_actions.hpp"

#include <fmt/format.h>

#include "device/images.hpp"
#include "device/install.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/widgets.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace brenvik::gui {
namespace {

// The filled buttons of this file are at least 36 high.
const ImVec2 kFilledButtonSize(0, 36.0f);

// Both switches' states are kept from before they are drawn, so that apply_switch_exclusivity can
// tell which switch this frame turned on.
void draw_install_options(AppState& app, float width) {
    styled_text("Tuỳ chọn", Family::Semibold, 17.0f, palette::kText);
    vertical_space(2.0f);
    const bool single_before = app.install.single_boot;
    const bool multi_before = app.install.multi_boot;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    draw_toggle_row("multi_boot", app.install.multi_boot,
                    "MultiBoot: Dễ dàng chuyển đổi giữa các hệ điều hành (Cần root Android).");
    draw_toggle_row("single_boot", app.install.single_boot, "SingleBoot: Cài tạm, mỗi lần mở lại cần boot bằng PC.");
    // When both switches were turned on in the same frame, MultiBoot is kept and SingleBoot is
    // turned off, so only one of them is ever on after this call.
    const bool single_turned_on = apply_switch_exclusivity(single_before, multi_before, app.install.single_boot, app.install.multi_boot);
    // The data-loss warning shows only while MultiBoot is on and SingleBoot is off, for a selected
    // profile whose root partition is "userdata". It does not show in the frame in which
    // SingleBoot was just turned on.
    if (!single_turned_on && app.install.multi_boot && !app.install.single_boot &&
        app.profiles[app.selected_profile].root_partition == "userdata") {
        colored_text("Lần đầu cài: ghi root vào userdata, dữ liệu Android sẽ mất.", palette::kError);
    }
    ImGui::PopTextWrapPos();
}

// Lays out the confirmation at a fixed 380-point width: title, the wipe sentence, the prompt
// naming the wipe word, the text field, then the two buttons. `typed` carries the field's text
// between frames.
void draw_wipe_confirm_body(const std::string& partition_text, std::string& typed, bool& cancel, bool& confirm) {
    constexpr float kWidth = 380.0f;
    ImGui::BeginGroup();
    // An invisible item of the full width makes the group at least 380 wide, even when every line
    // of text is shorter.
    ImGui::Dummy(ImVec2(kWidth, 0));
    styled_text("Xoá dữ liệu Android?", Family::Semibold, 18.0f, palette::kText);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWidth);
    colored_text(wipe_sentence(partition_text), palette::kSecondary);
    ImGui::PopTextWrapPos();
    const std::string prompt = fmt::format("Gõ {} để tiếp tục:", kConfirmWord);
    ImGui::TextUnformatted(prompt.c_str());

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 8.0f));
    ImGui::SetNextItemWidth(kWidth);
    // The typed text is copied into a 256-byte buffer, at most 255 bytes followed by the
    // terminator. `typed` is replaced only in a frame in which the field reports an edit.
    char buffer[256];
    const std::size_t n = std::min(typed.size(), sizeof buffer - 1);
    typed.copy(buffer, n);
    buffer[n] = '\0';
    if (ImGui::InputText("##typed", buffer, sizeof buffer)) typed = buffer;
    ImGui::PopStyleVar();

    draw_wipe_confirm_buttons(cancel, confirm, typed);
    ImGui::EndGroup();
}

}  // namespace

// The MultiBoot check comes first, and that order is what makes MultiBoot win. Example: before
// (false, false) and after (true, true) sets single_boot to false and returns false. True is
// returned only when SingleBoot went from off to on while MultiBoot did not.
bool apply_switch_exclusivity(bool single_before, bool multi_before, bool& single_boot, bool& multi_boot) {
    if (!multi_before && multi_boot) {
        single_boot = false;
        return false;
    }
    if (!single_before && single_boot) {
        multi_boot = false;
        return true;
    }
    return false;
}

// The content width is the available width less 36. The options wrap their text to this same
// width.
void draw_options_card(AppState& app, float min_height) {
    const float width = ImGui::GetContentRegionAvail().x - 36.0f;
    begin_frame(white_card(), ImVec2(width, min_height));
    draw_install_options(app, width);
    end_frame();
}

void draw_install_buttons(AppState& app, bool enabled, const fs::path& folder) {
    const std::string folder_text = path_text(folder);
    // The folder's text scopes the button IDs, so that each build folder drawn on the page gets
    // buttons of its own.
    ImGui::PushID(folder_text.c_str());
    if (app.install.single_boot) {
        // In SingleBoot mode the boot button stays disabled while find_newest_file finds no boot
        // image of the profile's name in the folder.
        const auto image = find_newest_file(folder, app.profiles[app.selected_profile].boot_image, 3);
        if (accent_button("Khởi động", enabled && image.has_value()))
            run_task(app, {"boot", "--image", path_text(*image)});
    } else if (accent_button("Cài", enabled)) {
        // A MultiBoot install is only parked here, with the folder as its third argument (args[2],
        // which draw_wipe_window reads). It starts once the wipe window is confirmed. Without
        // MultiBoot the install runs at once with "--skip-root".
        if (app.install.multi_boot)
            app.install.pending_install = PendingInstall{{"install", "--from", folder_text}, {}};
        else
            run_task(app, {"install", "--from", folder_text, "--skip-root"});
    }
    ImGui::PopID();
}

bool accent_tint_button(const char* label) {
    const ButtonStyle tint{palette::kAccent, palette::kAccentTint, Rgba{21, 13, 43, 43}, Rgba{27, 17, 56, 56}, 12.0f};
    return styled_button(label, tint, kFilledButtonSize);
}

// "userdata" gets the full-wipe warning. Any other text, including the error text of a failed
// partition choice, is quoted as the partition to overwrite. For example, "system" gives "Ghi đè
// phân vùng 'system'. Android không bị đụng tới."
std::string wipe_sentence(const std::string& partition_text) {
    if (partition_text == "userdata") return "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).";
    return fmt::format("Ghi đè phân vùng '{}'. Android không bị đụng tới.", partition_text);
}

void draw_wipe_confirm_buttons(bool& cancel, bool& confirm, const std::string& typed) {
    if (accent_tint_button("Huỷ")) cancel = true;
    ImGui::SameLine();
    // The font scope opens after the cancel button, so the semibold button-size font applies only
    // to "Xoá và cài".
    FontScope font(Family::Semibold, kButtonSize);
    const ButtonStyle wipe{palette::kCard, palette::kError, rgb(0xff5a50), rgb(0xe0342a), 12.0f};
    // The destructive button stays disabled until the field holds exactly the wipe word: no
    // trimming, and case matters.
    if (styled_button("Xoá và cài", wipe, kFilledButtonSize, typed == kConfirmWord)) confirm = true;
}

void draw_wipe_window(AppState& app) {
    // This needs a parked install. Its third argument is the build folder placed there by
    // draw_install_buttons.
    auto& pending = *app.install.pending_install;
    const std::string& folder = pending.args[2];
    auto partition = root_partition_for_image(app.profiles[app.selected_profile], path_from_utf8(folder));
    // When no partition can be chosen, the error's text takes the partition's place in the
    // sentence.
    const std::string partition_text = partition ? *partition : partition.error();
    bool cancel = false, confirm = false;
    if (begin_floating_window(FloatingWindow{"Xác nhận xoá dữ liệu"}))
        draw_wipe_confirm_body(partition_text, pending.typed, cancel, confirm);
    end_floating_window();
    if (confirm) {
        // The arguments are copied before the reset, because `pending` refers into the optional
        // that the reset destroys.
        std::vector<std::string> args = pending.args;
        app.install.pending_install.reset();
        // The wipe word and a newline are passed to the task as its input.
        run_task(app, std::move(args), std::string(kConfirmWord) + "\n");
    } else if (cancel) {
        app.install.pending_install.reset();
    }
}

}  // namespace brenvik::gui
