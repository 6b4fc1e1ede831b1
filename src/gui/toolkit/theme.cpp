#include "gui/toolkit/theme.hpp"

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/palette.hpp"

namespace brenvik::gui {

void apply_light_theme(ImGuiStyle& style) {
    style = ImGuiStyle();
    ImGui::StyleColorsLight(&style);
    ImVec4* c = style.Colors;
    const ImVec4 text = to_vec4(palette::kText);
    const ImVec4 outline = to_vec4(rgb(0xe5e5ea));
    const ImVec4 rest = to_vec4(rgb(0xefeff4));
    const ImVec4 accent = to_vec4(palette::kAccent);

    c[ImGuiCol_Text] = text;
    c[ImGuiCol_WindowBg] = to_vec4(palette::kPage);  // panels
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = ImVec4(1, 1, 1, 1);  // floating windows
    c[ImGuiCol_Border] = outline;               // labels, separators, frames
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Separator] = outline;
    c[ImGuiCol_FrameBg] = rest;  // text fields, check boxes, progress tracks
    c[ImGuiCol_Button] = rest;
    c[ImGuiCol_ButtonHovered] = to_vec4(rgb(0xe5e5ea));
    c[ImGuiCol_ButtonActive] = accent;
    c[ImGuiCol_CheckMark] = accent;
    c[ImGuiCol_SliderGrabActive] = accent;
    c[ImGuiCol_Header] = ImVec4(accent.x, accent.y, accent.z, 0.25f);
    c[ImGuiCol_HeaderHovered] = ImVec4(accent.x, accent.y, accent.z, 0.35f);
    c[ImGuiCol_HeaderActive] = accent;
    // The renderer draws selected text in its normal colour, so the selection is a lighter violet.
    c[ImGuiCol_TextSelectedBg] = ImVec4(accent.x, accent.y, accent.z, 0.35f);
    c[ImGuiCol_NavHighlight] = accent;
    c[ImGuiCol_TableRowBgAlt] = to_vec4(rgb(0xf2f2f7));
    c[ImGuiCol_ModalWindowDimBg] = to_vec4(Rgba{193, 193, 200, 216});  // the modal backdrop

    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;
    style.PopupBorderSize = 0.0f;
    style.FrameBorderSize = 0.0f;
    style.FrameRounding = 10.0f;
    style.GrabRounding = 10.0f;
    style.ChildRounding = 10.0f;
    style.PopupRounding = kFloatingRadius;
    style.WindowRounding = kFloatingRadius;
    style.ItemSpacing = ImVec2(10.0f, 8.0f);
    // Buttons: 14 points of padding beside the text; the height comes to 32 with body-size text.
    style.FramePadding = ImVec2(14.0f, (kInteractHeight - kButtonSize) / 2.0f);
    style.ItemInnerSpacing = ImVec2(6.0f, 4.0f);
    style.ScrollbarSize = 10.0f;
    style.ScrollbarRounding = 10.0f;
    style.AntiAliasedFill = true;
    style.AntiAliasedLines = true;
}

}  // namespace brenvik::gui
