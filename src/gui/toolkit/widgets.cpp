#include "gui/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/theme.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/ui_context.hpp"

namespace brenvik::gui {
namespace {

struct OpenFrame {
    FrameStyle style;
    ImVec2 min_content;
    ImVec2 start;
    ImDrawListSplitter splitter;
    float region_right = 0;  // the area's right end outside the frame, restored by end_frame
    float work_right = 0;
};

std::vector<std::unique_ptr<OpenFrame>>& frame_stack() {
    static std::vector<std::unique_ptr<OpenFrame>> stack;
    return stack;
}

// How each open floating window is closed.
enum class FloatingEnd { Window, Popup, None };
std::vector<FloatingEnd>& floating_stack() {
    static std::vector<FloatingEnd> stack;
    return stack;
}

// A text as drawn: one longer than the toolkit can draw at a bounded cost (a wrapped text is laid
// out, and its glyphs above the view are drawn, whole) is cut at a character's end with an ellipsis.
class ShownText {
public:
    explicit ShownText(std::string_view text) : text_(text) {
        if (text.size() <= kMostShownTextBytes) return;
        std::size_t end = kMostShownTextBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        cut_ = std::string(text.substr(0, end)) + "…";
        text_ = cut_;
    }
    ShownText(const ShownText&) = delete;
    ShownText& operator=(const ShownText&) = delete;
    const char* begin() const { return text_.data(); }
    const char* end() const { return text_.data() + text_.size(); }

private:
    std::string_view text_;
    std::string cut_;
};

// The animation time of switches (a twelfth of a second).
constexpr float kAnimationTime = 1.0f / 12.0f;

float animate_bool(ImGuiID id, bool value) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float* t = storage->GetFloatRef(id, value ? 1.0f : 0.0f);
    float target = value ? 1.0f : 0.0f;
    float step = ImGui::GetIO().DeltaTime / kAnimationTime;
    if (*t < target) *t = std::min(target, *t + step);
    else if (*t > target) *t = std::max(target, *t - step);
    return *t;
}

// The wrap position of wrapped_text: the one a card has set for its content, else the end of the
// window's (or table column's) content region.
float wrap_position() {
    const float set = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    return set >= 0.0f ? set : 0.0f;
}

void wrapped_text(std::string_view text, Rgba color) {
    const bool inherited = ImGui::GetCurrentWindow()->DC.TextWrapPos >= 0.0f;
    if (!inherited) ImGui::PushTextWrapPos(0.0f);
    const ShownText shown(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(color));
    ImGui::TextUnformatted(shown.begin(), shown.end());
    ImGui::PopStyleColor();
    if (!inherited) ImGui::PopTextWrapPos();
}

// The marker circle beside a row's text, and the space after it.
constexpr float kMarkerSide = 18.0f;

}  // namespace

float wrapped_text_height(std::string_view text, float left) {
    const ShownText shown(text);
    const float wrap = ImGui::CalcWrapWidthForPos(ImVec2(left, 0), wrap_position());
    return ImGui::CalcTextSize(shown.begin(), shown.end(), false, wrap).y;
}

void request_frame_after(int ms) {
    if (const auto& ui = window_ui()) ui->request_repaint_after(std::chrono::milliseconds(ms));
}

void vertical_space(float gap) {
    // The toolkit puts the item spacing below every item; a spacer of negative height would not
    // take it back, so the cursor itself moves.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + gap);
}

FrameStyle white_card(Margin margin) {
    return FrameStyle{palette::kCard, 18.0f, margin, Shadow{ImVec2(0, 2), 16.0f, palette::kCardShadow}};
}

void paint_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float radius, const Shadow& shadow) {
    if (shadow.color.a == 0) return;
    // A blur approximated by rings that fade outwards. Only the rim is painted: whatever casts
    // the shadow is opaque and covers the middle, and a software renderer pays for every pixel.
    const int layers = std::max(1, static_cast<int>(shadow.blur / 2));
    const float step = shadow.blur * 0.5f / static_cast<float>(layers);
    const float alpha = static_cast<float>(shadow.color.a) / 255.0f;
    const ImVec2 a = min + shadow.offset, b = max + shadow.offset;
    const float inset = std::max(radius, step) + 1.0f;  // rim under the frame's rounded corners
    for (int i = layers; i >= 1; --i) {
        float outer = step * static_cast<float>(i);
        float weight = 1.0f - static_cast<float>(i - 1) / static_cast<float>(layers);
        float target = std::min(alpha * weight * weight * 2.0f, 1.0f);
        ImU32 col = ImGui::GetColorU32(ImVec4(0, 0, 0, target / static_cast<float>(layers)));
        // A band from `outer` outside the edge to `inset` inside it.
        float width = outer + inset;
        float mid = (outer - inset) * 0.5f;
        list->AddRect(a - ImVec2(mid, mid), b + ImVec2(mid, mid), col, std::max(radius + mid, 0.0f), 0, width);
    }
}

void begin_frame(const FrameStyle& style, ImVec2 min_content) {
    auto f = std::make_unique<OpenFrame>();
    f->style = style;
    f->min_content = min_content;
    f->start = ImGui::GetCursorScreenPos();
    f->splitter.Split(ImGui::GetWindowDrawList(), 2);
    f->splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::SetCursorScreenPos(f->start + ImVec2(style.margin.left, style.margin.top));
    // The content's area ends at the right margin, so that available widths and text wrapping
    // inside the frame leave the margin free.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    f->region_right = window->ContentRegionRect.Max.x;
    f->work_right = window->WorkRect.Max.x;
    window->ContentRegionRect.Max.x -= style.margin.right;
    window->WorkRect.Max.x -= style.margin.right;
    ImGui::BeginGroup();
    frame_stack().push_back(std::move(f));
}

ImRect end_frame() {
    auto f = std::move(frame_stack().back());
    frame_stack().pop_back();
    // Keep the content at least its minimum size.
    ImVec2 content_start = f->start + ImVec2(f->style.margin.left, f->style.margin.top);
    ImGui::EndGroup();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->ContentRegionRect.Max.x = f->region_right;
    window->WorkRect.Max.x = f->work_right;
    ImVec2 content_max = ImGui::GetItemRectMax();
    content_max.x = std::max(content_max.x, content_start.x + f->min_content.x);
    content_max.y = std::max(content_max.y, content_start.y + f->min_content.y);
    ImRect outer(f->start, content_max + ImVec2(f->style.margin.right, f->style.margin.bottom));
    ImDrawList* list = ImGui::GetWindowDrawList();
    f->splitter.SetCurrentChannel(list, 0);
    // A frame out of view (one of a server's list, scrolled away) paints nothing: its rounded
    // corners and shadow would cost vertices all the same.
    ImRect painted = outer;
    if (f->style.shadow) {
        const Shadow& shadow = *f->style.shadow;
        painted.Expand(shadow.blur + std::max(std::abs(shadow.offset.x), std::abs(shadow.offset.y)));
    }
    if (ImGui::IsRectVisible(painted.Min, painted.Max)) {
        if (f->style.shadow) paint_shadow(list, outer.Min, outer.Max, f->style.radius, *f->style.shadow);
        if (f->style.fill.a) list->AddRectFilled(outer.Min, outer.Max, to_imu32(f->style.fill), f->style.radius);
    }
    f->splitter.Merge(list);
    ImGui::SetCursorScreenPos(outer.Min);
    ImGui::ItemSize(outer.GetSize());
    ImGui::ItemAdd(outer, 0);
    return outer;
}

bool begin_floating_window(const FloatingWindow& window, bool* backdrop_clicked) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(window.margin, window.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    // The frame is painted below with its shadow, so the toolkit's own background stays clear.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    bool open;
    if (window.modal) {
        if (!ImGui::IsPopupOpen(window.name)) ImGui::OpenPopup(window.name);
        open = ImGui::BeginPopupModal(window.name, nullptr, flags);
    } else {
        open = ImGui::Begin(window.name, nullptr, flags);
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (backdrop_clicked)
        *backdrop_clicked = open && window.modal && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                            !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                    ImGuiHoveredFlags_ChildWindows);
    if (open) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->PushClipRectFullScreen();
        paint_shadow(list, w->Pos, w->Pos + w->Size, kFloatingRadius, window.shadow);
        list->AddRectFilled(w->Pos, w->Pos + w->Size, to_imu32(palette::kCard), kFloatingRadius);
        list->PopClipRect();
    }
    floating_stack().push_back(window.modal ? (open ? FloatingEnd::Popup : FloatingEnd::None) : FloatingEnd::Window);
    return open;
}

void end_floating_window() {
    FloatingEnd end = floating_stack().back();
    floating_stack().pop_back();
    if (end == FloatingEnd::Popup) ImGui::EndPopup();  // a modal that is not shown has no pair
    if (end == FloatingEnd::Window) ImGui::End();
}

void colored_text(std::string_view text, Rgba color) {
    const ShownText shown(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(color));
    ImGui::TextUnformatted(shown.begin(), shown.end());
    ImGui::PopStyleColor();
}

void styled_text(std::string_view text, Family family, float size, Rgba color) {
    FontScope font(family, size);
    colored_text(text, color);
}

void draw_chip_label(std::string_view text, Rgba color, float max_width) {
    FontScope font(Family::Semibold, kSmallSize);
    ellipsis_text(text, color, max_width);
}

void ellipsis_text(std::string_view text, Rgba color, float max_width) {
    const ShownText shown(text);
    const char* b = shown.begin();
    const char* e = shown.end();
    ImVec2 size = ImGui::CalcTextSize(b, e);
    float w = std::min(size.x, std::max(max_width, 0.0f));
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect bb(pos, pos + ImVec2(w, size.y));
    ImGui::ItemSize(bb.GetSize());
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(color));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), bb.Min, bb.Max, bb.Max.x, bb.Max.x, b, e, &size);
    ImGui::PopStyleColor();
}

namespace {
const Margin kChipMargin = Margin::symmetric(9.0f, 3.0f);
}  // namespace

float chip_width(std::string_view text) {
    FontScope font(Family::Semibold, kSmallSize);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + kChipMargin.left + kChipMargin.right;
}

float chip_height() {
    FontScope font(Family::Semibold, kSmallSize);
    return ImGui::GetFontSize() + kChipMargin.top + kChipMargin.bottom;
}

bool draw_chip(std::string_view text, Rgba color) {
    const Margin m = kChipMargin;
    float avail = ImGui::GetContentRegionAvail().x - m.left - m.right;
    ImGui::PushID(text.data(), text.data() + text.size());
    begin_frame(FrameStyle{chip_fill(color), 255.0f, m, std::nullopt});
    draw_chip_label(text, color, avail);
    ImRect r = end_frame();
    bool clicked = ImGui::IsMouseHoveringRect(r.Min, r.Max) && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    ImGui::PopID();
    return clicked;
}

bool styled_button(const char* label, const ButtonStyle& style, ImVec2 size, bool enabled) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(style.text));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imu32(style.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imu32(style.hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imu32(style.active));
    if (style.rounding) ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, *style.rounding);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    if (style.rounding) ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

bool accent_button(std::string_view text, bool enabled) {
    FontScope font(Family::Semibold, kButtonSize);
    const ButtonStyle accent{palette::kCard, palette::kAccent, rgb(0x8c62ff), rgb(0x6a3bf0), 12.0f};
    const std::string label(text);
    return styled_button(label.c_str(), accent, ImVec2(0, 36.0f), enabled);
}

PlaceholderRects placeholder_rects(ImVec2 origin, float w, float h) {
    ImVec2 centre = origin + ImVec2(w / 2, h / 2);
    ImVec2 half(w * 0.88f / 2, h * 0.92f / 2);
    PlaceholderRects r;
    r.outer_min = centre - half;
    r.outer_max = centre + half;
    r.inner_min = r.outer_min + ImVec2(3, 3);
    r.inner_max = r.outer_max - ImVec2(3, 3);
    return r;
}

void draw_picture_or_placeholder(const std::optional<std::string>& source, float w, float h) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect bb(pos, pos + ImVec2(w, h));
    ImGui::ItemSize(bb.GetSize());
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (source) {
        if (auto pic = picture(*source)) {
            list->AddImage(pic->texture, bb.Min, bb.Max);
            return;
        }
    }
    // No picture, or one that is still on its way or cannot be loaded.
    auto r = placeholder_rects(pos, w, h);
    list->AddRectFilled(r.outer_min, r.outer_max, to_imu32(palette::kDeviceBody), 8.0f);
    list->AddRectFilled(r.inner_min, r.inner_max, to_imu32(palette::kPlaceholderScreen), 6.0f);
}

void draw_card_header(std::string_view title, std::size_t count) {
    styled_text(title, Family::Semibold, kBodySize, palette::kText);
    ImGui::SameLine();
    styled_text(fmt::format("{}", count), Family::Proportional, kSmallSize, palette::kSecondary);
}

void draw_marker_row(std::string_view marker, std::string_view item, Rgba color) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kMarkerSide, kMarkerSide));
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 centre = pos + ImVec2(9, 9);
    list->AddCircleFilled(centre, 9.0f, to_imu32(color), 24);
    {
        ImFont* f = font(Family::Proportional, 11.0f);
        ImVec2 size = f->CalcTextSizeA(11.0f, FLT_MAX, 0, marker.data(), marker.data() + marker.size());
        list->AddText(f, 11.0f, centre - size * 0.5f, to_imu32(palette::kCard), marker.data(),
                      marker.data() + marker.size());
    }
    ImGui::SameLine();
    wrapped_text(item, palette::kText);
}

void draw_tinted_card_body(std::string_view title, std::string_view marker, std::span<const std::string> items,
                           Rgba color, std::string_view empty_text, float min_height) {
    // The card's frame keeps the body at least as wide as the width available inside its margin
    // (the toolkit's own available width would reach past the right margin).
    const float top = ImGui::GetCursorScreenPos().y;
    draw_card_header(title, items.size());
    vertical_space(4.0f);
    if (items.empty()) styled_text(empty_text, Family::Proportional, kSmallSize, palette::kSecondary);
    // A server decides how many rows there are: only those in view are drawn.
    const float text_left = ImGui::GetCursorScreenPos().x + kMarkerSide + ImGui::GetStyle().ItemSpacing.x;
    draw_rows_in_view(
        items.size(),
        [&](std::size_t i) { return RowSize{0, std::max(kMarkerSide, wrapped_text_height(items[i], text_left))}; },
        [&](std::size_t i) { draw_marker_row(marker, items[i], color); });
    const float used = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y - top;
    if (min_height > 0 && used < min_height) {
        // An empty item whose bottom is the minimum height.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + min_height));
        ImGui::Dummy(ImVec2(0, 0));
    }
}

void draw_tinted_list_card(std::string_view title, std::string_view marker, std::span<const std::string> items,
                           Rgba color, std::string_view empty_text, float min_height) {
    const Margin m = Margin::all(14.0f);
    float width = ImGui::GetContentRegionAvail().x - m.left - m.right;
    begin_frame(FrameStyle{tinted_card_fill(color), 14.0f, m, std::nullopt}, ImVec2(width, 0));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    draw_tinted_card_body(title, marker, items, color, empty_text, min_height);
    ImGui::PopTextWrapPos();
    end_frame();
}

void draw_bullet_row(std::string_view item) {
    colored_text("•", palette::kSecondary);
    ImGui::SameLine();
    wrapped_text(item, palette::kText);
}

float toggle_knob_x(float left, float right, float t) { return (1 - t) * (left + 13.0f) + t * (right - 13.0f); }

bool draw_wrapped_label(std::string_view text) {
    // Drawn at the top of its row (beside the switch), so the space is added to the cursor itself.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3.0f);
    wrapped_text(text, palette::kText);
    return ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

bool draw_toggle_row(const char* id, bool& setting, std::string_view text) {
    ImGui::PushID(id);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    bool changed = ImGui::InvisibleButton("switch", ImVec2(44, 26));
    if (changed) setting = !setting;
    float t = animate_bool(ImGui::GetItemID(), setting);
    if (t > 0.0f && t < 1.0f) request_frame_after(0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImRect r(pos, pos + ImVec2(44, 26));
    list->AddRectFilled(r.Min, r.Max, to_imu32(setting ? palette::kSuccess : palette::kSwitchOff), 13.0f);
    list->AddCircleFilled(ImVec2(toggle_knob_x(r.Min.x, r.Max.x, t), r.GetCenter().y), 11.0f,
                          to_imu32(palette::kCard), 24);
    ImGui::SameLine();
    ImGui::BeginGroup();
    bool was = setting;
    if (draw_wrapped_label(text)) {
        setting = !was;
        changed = true;
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return changed;
}

void draw_fact_row(std::string_view label, std::string_view value) {
    FontScope font(Family::Proportional, kSmallSize);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    colored_text(label, palette::kSecondary);
    ImGui::TableNextColumn();
    colored_text(value, palette::kText);
}

bool text_button(const char* label, Rgba color) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, ImGui::GetStyle().FramePadding.y));
    const bool clicked = styled_button(label, ButtonStyle{color, Rgba{0, 0, 0, 0}, rgb(0xefeff4), rgb(0xe5e5ea)});
    ImGui::PopStyleVar();
    return clicked;
}

void draw_spinner(float size) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    float r = size / 2 - 1.5f;
    ImVec2 c = pos + ImVec2(size / 2, size / 2);
    float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PathArcTo(c, r, start, start + 4.2f, 24);
    list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    // Ten steps of the arc a second, in step with the running task's progress and output: with a
    // software renderer a frame costs some 20 ms of processor time.
    request_frame_after(100);
}

}  // namespace brenvik::gui
