#pragma once
// The log card's text view. The log only grows until it is cleared, so the view keeps its own copy
// and its wrapped lines, takes only the new bytes each frame and lays out only those; drawing
// touches only the lines in sight. A long log therefore costs no more per frame than a short one.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

class LogView {
public:
    // Brings the copy up to date with the log's text; `generation` counts the log's clears. The
    // caller holds the log's lock, only while this copies.
    void sync(std::string_view text, std::uint64_t generation);
    // Draws the text (or "Chưa có gì.") filling the current area; sticks to the bottom while the
    // view is scrolled to the end.
    void draw(const char* id, ImVec2 size);

    const std::string& text() const { return text_; }
    std::size_t visual_line_count() const { return lines_.size(); }

    // Lays out the copy for a font and width (exposed for measuring).
    void layout(ImFont* font, float size, float width);

private:
    void reset_layout();

    std::string text_;
    std::uint64_t generation_ = 0;
    ImFont* font_ = nullptr;
    float font_size_ = 0;
    float width_ = -1;
    std::size_t laid_out_ = 0;                                  // bytes of text_ already laid out
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines_;  // wrapped lines as byte ranges
};

}  // namespace brenvik::gui
