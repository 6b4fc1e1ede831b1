// Install page status column: the connection drawing, then the connection steps, the connected
// device or the running task.
#include "gui/install/status_column.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "device/match.hpp"
#include "gui/toolkit/device_pictures.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/widgets.hpp"
#include "platform/text.hpp"

namespace brenvik::gui {
namespace {

// The state the column is drawn from, gathered once per frame.
struct ColumnView {
    // The connection state; its `step` decides whether the step rows or the device are drawn.
    ConnectionStatus status;
    // Set only while a task runs; it then replaces everything below the drawing.
    std::optional<RunningTask> task;
    // Set only when connected (step 4) and no task runs.
    std::optional<ConnectedDevice> device;
    ImVec2 spacing;
    // The card's height: the column's height less 36.
    float inner_height = 0;
};

// Text centred on a point, painted without taking layout space.
void centred_text(ImDrawList* list, ImVec2 centre, std::string_view text, float size, Rgba color) {
    // The text is measured at `size` without wrapping, then drawn offset by half its extent, so
    // that its centre falls on `centre`.
    ImFont* f = font(Family::Proportional, size);
    const char* b = text.data();
    const char* e = b + text.size();
    ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, b, e);
    list->AddText(f, size, centre - extent * 0.5f, to_imu32(color), b, e);
}

// The result is in [0, 1) for negative values too: -0.25 gives 0.75.
float fract(double v) { return static_cast<float>(v - std::floor(v)); }

}  // namespace

// `step` counts the connection steps already done. A value of 4 means connected and switches the
// column from the four step rows to the device. The alternatives handled here give 0, 1, 2 or 4.
ConnectionStatus connection_status(const DeviceWatch& snapshot) {
    struct Visitor {
        ConnectionStatus operator()(const watch::NoDevice&) const {
            return {"Đang chờ kết nối", "Cắm thiết bị vào máy tính bằng cáp USB.", palette::kAccent, 0};
        }
        ConnectionStatus operator()(const watch::ToolError& e) const {
            return {"Chưa có adb/fastboot", e.text, palette::kError, 0};
        }
        ConnectionStatus operator()(const watch::NotReady& e) const {
            return {"Máy chưa sẵn sàng", e.text, palette::kWarning, 1};
        }
        ConnectionStatus operator()(const watch::Unauthorized&) const {
            return {"Cho phép gỡ lỗi USB",
                    "Trên máy, bấm \"Cho phép\" và tích \"Luôn cho phép từ máy tính này\".", palette::kWarning, 2};
        }
        ConnectionStatus operator()(const AdbDeviceFacts& f) const {
            return {"Đã kết nối", fmt::format("{} · Android {}", f.name, f.android), palette::kSuccess, 4};
        }
        ConnectionStatus operator()(const watch::Fastboot& f) const {
            return {"Đã kết nối ở chế độ fastboot", fmt::format("Mã máy: {}", f.product), palette::kSuccess, 4};
        }
    };
    return std::visit(Visitor{}, snapshot);
}

std::optional<ConnectedDevice> connected_device(const std::vector<Device>& profiles,
                                                const std::vector<Community>& community,
                                                const DeviceWatch& snapshot) {
    auto match = match_connected_device(profiles, snapshot);
    if (!match) return std::nullopt;
    // The profile is used only for a found match whose index is in range.
    const Device* profile = match->found && match->profile < profiles.size() ? &profiles[match->profile] : nullptr;
    // The community list is searched by the device code against each entry's id.
    auto listed = std::ranges::find(community, match->device_code, &Community::id);
    const Community* entry = listed != community.end() ? &*listed : nullptr;
    const auto* facts = std::get_if<AdbDeviceFacts>(&snapshot);

    ConnectedDevice d;
    if (profile) d.profile = match->profile;
    // The name falls back from the profile, to the community entry, to the ADB facts, to the bare
    // device code.
    d.name = profile ? profile->name : entry ? entry->name : facts ? facts->name : match->device_code;
    d.support = profile ? DeviceChip{"Được hỗ trợ", palette::kSuccess}
                : entry ? DeviceChip{"Đang phát triển", palette::kWarning}
                        : DeviceChip{"Chưa hỗ trợ", palette::kError};
    switch (match->lock) {
        case BootloaderLock::Locked: d.bootloader = {"Bootloader đang khoá", palette::kError}; break;
        case BootloaderLock::Unlocked: d.bootloader = {"Bootloader đã mở khoá", palette::kSuccess}; break;
        case BootloaderLock::Undetermined: d.bootloader = {"Bootloader: kiểm tra khi cài", palette::kSecondary}; break;
    }
    // The facts read as follows: the device code first, then the Android version and ADB mode for
    // an ADB connection, or Fastboot mode otherwise, then the SoC for a profiled device.
    d.facts.emplace_back("Mã máy", match->device_code);
    if (facts) {
        d.facts.emplace_back("Android", facts->android);
        d.facts.emplace_back("Chế độ", "Android (ADB)");
    } else {
        d.facts.emplace_back("Chế độ", "Fastboot");
    }
    if (profile) d.facts.emplace_back("SoC", profile->soc);
    // The unlock warning is raised only for a profiled device whose bootloader is locked.
    d.unlock_warning = profile && match->lock == BootloaderLock::Locked;
    return d;
}

// ---- drawing ----

namespace {

void draw_connection_illustration(Rgba color, int step, float height) {
    // The canvas is 420 wide and at least 196 high. Every shape is placed relative to its centre,
    // and drawing is clipped to 98 points above and below the centre, whatever the height.
    const float h = std::max(height, 196.0f);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(420, h));
    const ImVec2 c = pos + ImVec2(210, h / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(c - ImVec2(210, 98), c + ImVec2(210, 98), true);

    auto at = [&](float x, float y) { return c + ImVec2(x, y); };
    auto fill = [&](ImVec2 min, ImVec2 max, float radius, Rgba col) {
        list->AddRectFilled(min, max, to_imu32(col), radius);
    };
    const double t = ImGui::GetTime();
    const bool waiting = step < 4;

    // Laptop: screen with the logo on its display, then the base with its notch.
    const ImVec2 screen_min = at(-184, -78), screen_max = at(-16, 30);
    fill(screen_min, screen_max, 12, rgb(0x1c1c1e));
    fill(screen_min + ImVec2(6, 6), screen_max - ImVec2(6, 6), 7, rgb(0x26203d));
    // The logo is drawn only when the picture is loaded.
    if (auto logo = picture("bytes://logo.png"))
        list->AddImageRounded(logo->texture, at(-130, -54), at(-70, 6), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 10);
    fill(at(-200, 31.5f), at(0, 42.5f), 6, rgb(0xc7c7cc));
    fill(at(-118, 31.5f), at(-82, 35.5f), 2, rgb(0xaeaeb2));

    // Tablet with its light, which pulses while waiting.
    const ImVec2 tablet_min = at(28, -97), tablet_max = at(136, 49);
    fill(tablet_min, tablet_max, 15, rgb(0x1c1c1e));
    fill(tablet_min + ImVec2(6, 6), tablet_max - ImVec2(6, 6), 10, rgb(0x2c2c2e));
    // While waiting, the light's brightness swings between 0.35 and 0.5, repeating every π/2
    // seconds. Once connected it stays at 0.9.
    const float k = waiting ? 0.35f + 0.15f * std::fabs(std::sin(2.0f * static_cast<float>(t))) : 0.9f;
    list->AddCircleFilled(at(82, -24), 32, to_imu32(scale_color(Rgba{124, 77, 255, 255}, k)), 48);
    list->AddCircleFilled(at(82, -24), 19, to_imu32(scale_color(Rgba{94, 155, 255, 255}, k)), 40);

    // Phone in front of the tablet's right edge, outlined in white.
    const ImVec2 phone_min = at(136, -40), phone_max = at(188, 60);
    fill(phone_min - ImVec2(3, 3), phone_max + ImVec2(3, 3), 14, palette::kCard);
    fill(phone_min, phone_max, 12, rgb(0x1c1c1e));
    fill(phone_min + ImVec2(4, 4), phone_max - ImVec2(4, 4), 9, rgb(0x2c2c2e));
    fill(at(154.5f, -31), at(169.5f, -27), 2, rgb(0x1c1c1e));

    // The cable from the laptop into the tablet's bottom.
    const Rgba cable = waiting ? palette::kInactiveBadge : color;
    const ImVec2 p0 = at(7, 39.75f), p1 = at(41, 104), p2 = at(82, 104), p3 = at(82, 56);
    list->AddBezierCubic(p0, p1, p2, p3, to_imu32(cable), 5.0f, 48);
    list->AddCircleFilled(p0, 2.5f, to_imu32(cable), 12);
    list->AddCircleFilled(p3, 2.5f, to_imu32(cable), 12);
    fill(p0 - ImVec2(7, 4.5f), p0 + ImVec2(7, 4.5f), 3, palette::kSecondary);
    fill(p3 - ImVec2(4.5f, 7), p3 + ImVec2(4.5f, 7), 3, palette::kSecondary);

    if (waiting) {
        for (int j = 0; j < 4; ++j) {
            // Four dots are spaced a quarter of the curve apart, and each travels the cable in
            // about 2.2 s (1 / 0.45). Each dot brightens as it nears the tablet.
            const float u = fract(0.45 * t + 0.25 * j);
            list->AddCircleFilled(ImBezierCubicCalc(p0, p1, p2, p3, u), 5.0f,
                                  to_imu32(scale_color(color, 0.35f + 0.65f * u)), 16);
        }
        // Another frame is asked for in 16 ms, so the animation keeps moving while no input
        // arrives.
        request_frame_after(16);
    } else {
        // Once connected, a check badge replaces the dots at the tablet's top right corner.
        const ImVec2 badge = at(132, -93);
        list->AddCircleFilled(badge, 14, to_imu32(color), 32);
        centred_text(list, badge, "✓", 15, palette::kCard);
    }
    list->PopClipRect();
}

void draw_step_row(bool done, bool active, Rgba color, int index, std::string_view label, std::string_view hint) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 22));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 m = pos + ImVec2(11, 11);
    // A done step shows a green check. Any other step shows its one-based number in a ring, in the
    // status colour when active and grey otherwise.
    if (done) {
        list->AddCircleFilled(m, 11, to_imu32(palette::kSuccess), 32);
        centred_text(list, m, "✓", 12, palette::kCard);
    } else {
        const Rgba s = active ? color : palette::kInactiveBadge;
        list->AddCircle(m, 10, to_imu32(s), 32, 2.0f);
        centred_text(list, m, fmt::format("{}", index + 1), 11, s);
    }
    ImGui::SameLine();
    // Label and hint sit level with the badge's centre.
    const float row_top = ImGui::GetCursorPosY();
    {
        FontScope font(Family::Semibold, kBodySize);
        // Centred against the 22-point badge.
        ImGui::SetCursorPosY(row_top + (22 - ImGui::GetFontSize()) / 2);
        colored_text(label, done || active ? palette::kText : palette::kSecondary);
    }
    // A hint shows only beside a step that is not done.
    if (!done && !hint.empty()) {
        ImGui::SameLine();
        FontScope font(Family::Proportional, kSmallSize);
        ImGui::SetCursorPosY(row_top + (22 - ImGui::GetFontSize()) / 2);
        colored_text(hint, palette::kSecondary);
    }
}

void draw_device_status_chips(const ConnectedDevice& d) {
    draw_chip(d.support.text, d.support.color);
    // The row wraps: the second chip goes below when it does not fit beside the first.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + chip_width(d.bootloader.text);
    if (right <= ImGui::GetCurrentWindow()->WorkRect.Max.x) ImGui::SameLine();
    draw_chip(d.bootloader.text, d.bootloader.color);
}

void draw_device_name_and_chips(const ConnectedDevice& d) {
    // A wrap position of 0 wraps the name at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    styled_text(d.name, Family::Semibold, 20.0f, palette::kText);
    ImGui::PopTextWrapPos();
    draw_device_status_chips(d);
}

void draw_device_picture_row(const ConnectedDevice& d, const std::optional<std::string>& picture_source) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Without a picture source, a plain rounded body is painted in the same 68 × 90 slot.
    if (picture_source) {
        draw_picture_or_placeholder(picture_source, 68, 90);
    } else {
        ImGui::Dummy(ImVec2(68, 90));
        ImGui::GetWindowDrawList()->AddRectFilled(pos + ImVec2(4, 3), pos + ImVec2(64, 87),
                                                  to_imu32(palette::kDeviceBody), 10);
    }
    ImGui::SameLine();
    ImGui::BeginGroup();
    draw_device_name_and_chips(d);
    ImGui::EndGroup();
}

void draw_device_facts(const ConnectedDevice& d) {
    // The grid keeps the style's item spacing between its rows and columns: half of it on each
    // side of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImGui::GetStyle().ItemSpacing * 0.5f);
    if (ImGui::BeginTable("facts", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const auto& [label, value] : d.facts) draw_fact_row(label, value);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_progress_bar(const std::optional<Progress>& progress) {
    // The bar is 10 high and the available width less 8, but at least 10 wide.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 8, 10.0f);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 10));
    const ImRect bar(pos, pos + ImVec2(width, 10));
    // Without a known progress, the fill sweeps from empty to full every 4 seconds.
    const float p = progress ? static_cast<float>(progress->fraction()) : fract(ImGui::GetTime() / 4.0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(bar.Min, bar.Max, to_imu32(rgb(0xefeff4)), 5);
    // The fill is never narrower than 10, so its rounded end stays visible at 0 %.
    list->AddRectFilled(bar.Min, ImVec2(bar.Min.x + std::max(width * p, 10.0f), bar.Max.y), to_imu32(palette::kAccent),
                        5);
    if (progress) {
        const std::string text = fmt::format("{}%", progress->percent());
        ImFont* f = font(Family::Proportional, kButtonSize);
        const float y = bar.GetCenter().y - kButtonSize / 2;
        // The percentage is painted in white inside the bar, clipped to it.
        const ImVec4 clip(bar.Min.x, bar.Min.y, bar.Max.x, bar.Max.y);
        list->AddText(f, kButtonSize, ImVec2(bar.Min.x + ImGui::GetStyle().ItemSpacing.x, y), IM_COL32_WHITE,
                      text.data(), text.data() + text.size(), 0, &clip);
    }
}

void draw_device_section(AppState& app, const ColumnView& view) {
    // A running task takes the whole section and returns early. A frame is asked for every 100 ms,
    // so the progress and the last log line keep updating.
    if (view.task) {
        styled_text(view.task->title, Family::Semibold, kHeadingSize, palette::kText);
        vertical_space(8);
        draw_progress_bar(view.task->progress);
        vertical_space(6);
        FontScope font(Family::Proportional, kSmallSize);
        ellipsis_text(view.task->last_line, palette::kSecondary, ImGui::GetContentRegionAvail().x);
        request_frame_after(100);
        return;
    }
    vertical_space(ImGui::GetStyle().ItemSpacing.y + 4);
    styled_text(view.status.title, Family::Semibold, kHeadingSize, palette::kText);
    ImGui::PushTextWrapPos(0.0f);
    // The detail is red only for an error status; every other status shows it in the secondary
    // colour.
    colored_text(view.status.detail, view.status.color == palette::kError ? palette::kError : palette::kSecondary);
    ImGui::PopTextWrapPos();
    vertical_space(6);
    // Row i is done when step > i and active when step == i. Example: step 2 (USB debugging not
    // yet allowed) marks rows 0 and 1 done, row 2 active and row 3 pending.
    if (view.status.step < 4) {
        static constexpr std::string_view kLabels[] = {"Cắm cáp USB vào thiết bị", "Bật Gỡ lỗi USB",
                                                       "Bấm Cho phép trên máy", "Nhận diện máy"};
        static constexpr std::string_view kHints[] = {"", "Tùy chọn nhà phát triển › Gỡ lỗi USB", "", ""};
        for (int i = 0; i < 4; ++i)
            draw_step_row(view.status.step > i, view.status.step == i, view.status.color, i, kLabels[i], kHints[i]);
        return;
    }
    vertical_space(ImGui::GetStyle().ItemSpacing.y + 4);
    // Connected with no device to show: nothing more is drawn.
    if (!view.device) return;
    const auto& d = *view.device;
    std::optional<std::string> source;
    if (d.profile) source = picture_source_of_profile(app.profiles[*d.profile]);
    draw_device_picture_row(d, source);
    draw_device_facts(d);
    if (d.unlock_warning)
        styled_text("Cần mở khoá bootloader trước khi cài.", Family::Proportional, kSmallSize, palette::kError);
}

void draw_connection_column(AppState& app, const ColumnView& view) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, view.spacing);
    const float h = view.inner_height;
    // The drawing's height is what the card leaves beside the content measured in the last frame
    // and a 6-point gap, clamped to 196–300. Example: h = 600 and content 250 give 344, so 300;
    // the top space is then (600 - 250 - 6 - 300) / 2 = 22.
    const float illustration = std::clamp(h - app.install.status_content_height - 6, 196.0f, 300.0f);
    const float top = std::max((h - app.install.status_content_height - 6 - illustration) / 2, 0.0f);
    // The top space is rounded to a multiple of 1/32 point.
    vertical_space(ImGui::GetStyle().ItemSpacing.y + std::round(top * 32) / 32);
    draw_connection_illustration(view.status.color, view.status.step, illustration);
    vertical_space(6);
    ImGui::BeginGroup();
    draw_device_section(app, view);
    ImGui::EndGroup();
    // The column is centred with this height at the next frame: a new height asks for that frame,
    // so that the window does not go idle half placed.
    const float measured = ImGui::GetItemRectSize().y;
    // The repaint is asked for only when the measured height changed. This frame's height is
    // stored for the next frame's layout.
    if (measured != app.install.status_content_height && app.ui) app.ui->request_repaint();
    app.install.status_content_height = measured;
    ImGui::PopStyleVar();
}

}  // namespace

void draw_status_column(AppState& app, ImVec2 spacing, const DeviceWatch& snapshot, const ImRect& column) {
    // The vertical item spacing is zero around the card frame. draw_connection_column pushes the
    // page's spacing again for the content.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0));
    ColumnView view;
    view.spacing = spacing;
    view.inner_height = column.GetHeight() - 36;
    view.status = connection_status(snapshot);
    // A running task takes precedence. The connected device is looked up only when no task runs
    // and the status is connected.
    if (task_running(*app.task)) {
        view.task = running_task(log_text_with_unfinished(*app.log));
    } else if (view.status.step == 4) {
        view.device = connected_device(app.profiles, app.community, snapshot);
    }
    // The card's width is the column's width less 36, the same amount taken from its height. Its
    // text wraps at that width.
    const float width = column.GetWidth() - 36;
    begin_frame(white_card(), ImVec2(width, view.inner_height));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    draw_connection_column(app, view);
    ImGui::PopTextWrapPos();
    end_frame();
    ImGui::PopStyleVar();
}

}  // namespace brenvik::gui
