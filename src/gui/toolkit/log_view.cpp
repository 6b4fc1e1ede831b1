/*
 * Keeps a private copy of the log text and a list of wrapped lines as byte ranges into that copy.
 * sync appends the bytes past the old length, or replaces the copy when the generation changes or
 * the text shrinks. layout wraps only the whole lines after laid_out_, and starts again from byte
 * 0 when the font, size or width changes. draw runs layout first, then uses the list clipper so
 * only the ranges in view become text items.
 */
#include "gui/toolkit/log_view.hpp"

#include <cstring>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/palette.hpp"

namespace brenvik::gui {

void LogView::sync(std::string_view text, std::uint64_t generation) {
    // A shorter text is treated as a clear even when the generation is unchanged. When the length
    // is equal, nothing is done.
    if (generation != generation_ || text.size() < text_.size()) {
        generation_ = generation;
        text_ = text;
        reset_layout();
    } else if (text.size() > text_.size()) {
        // The bytes already held are assumed to be a prefix of the new text.
        text_.append(text.substr(text_.size()));
    }
}

void LogView::reset_layout() {
    lines_.clear();
    laid_out_ = 0;
}

void LogView::layout(ImFont* font, float size, float width) {
    // The ranges depend on font and width, so any change discards them all.
    if (font != font_ || size != font_size_ || width != width_) {
        font_ = font;
        font_size_ = size;
        width_ = width;
        reset_layout();
    }
    // Wrap positions are measured at the requested size. For example, a request for 14 with a font
    // rasterised at 11.5 gives a scale of about 1.217.
    const float scale = size / font->FontSize;
    const char* base = text_.data();
    const char* end = base + text_.size();
    const char* s = base + laid_out_;
    // Only whole lines: the log always ends with a line feed, a copy taken mid-append may not.
    while (s < end) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        // A trailing line without a line feed is left for a later call, once the rest arrives.
        if (!nl) break;
        const char* p = s;
        // An empty line gets one empty range so it still takes a row.
        if (p == nl) lines_.emplace_back(static_cast<std::uint32_t>(p - base), static_cast<std::uint32_t>(p - base));
        while (p < nl) {
            const char* wrap = font->CalcWordWrapPositionA(scale, p, nl, width);
            if (wrap <= p) {
                // Not even one character fits: take one whole UTF-8 character anyway.
                unsigned int c;
                wrap = p + ImTextCharFromUtf8(&c, p, nl);
            }
            lines_.emplace_back(static_cast<std::uint32_t>(p - base), static_cast<std::uint32_t>(wrap - base));
            // The next wrapped piece starts after the spaces and tabs at the break.
            p = wrap;
            while (p < nl && (*p == ' ' || *p == '\t')) ++p;
        }
        s = nl + 1;
    }
    // Resumes after the last line feed, so an unfinished line is laid out again as a whole.
    laid_out_ = static_cast<std::size_t>(s - base);
}

void LogView::draw(const char* id, ImVec2 size) {
    ImGui::BeginChild(id, size, false);
    ImGui::PushFont(font(Family::Monospace, kMonospaceSize));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(palette::kLogText));
    if (text_.empty()) {
        ImGui::TextUnformatted("Chưa có gì.");
    } else {
        float width = ImGui::GetContentRegionAvail().x;
        layout(ImGui::GetFont(), ImGui::GetFontSize(), width);
        // Without item spacing every row is exactly one text line high, which is the height the
        // clipper steps by.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines_.size()), ImGui::GetTextLineHeight());
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto& [b, e] = lines_[static_cast<std::size_t>(i)];
                ImGui::TextUnformatted(text_.data() + b, text_.data() + e);
            }
        clipper.End();
        ImGui::PopStyleVar();
    }
    ImGui::PopStyleColor();
    // Follow new lines while the view is at its end; stay put after the user scrolls up.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::PopFont();
    ImGui::EndChild();
}

}  // namespace brenvik::gui
