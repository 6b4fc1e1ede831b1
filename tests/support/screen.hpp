#pragma once
// The real window under Xvfb: a virtual display, screenshots read back as RGB, the window's text
// read back with word boxes (tesseract), and clicks and keys sent with xdotool.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace brenvik::test {

// True when the program is found on the search path.
bool on_path(const std::string& name);

struct Image {
    int width = 0, height = 0;
    std::string rgb;
    std::array<int, 3> at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// A screenshot of the named window as RGB, or nothing while it cannot be taken.
std::optional<Image> screenshot(const std::string& display, const std::filesystem::path& dir);

// How long a test waits for the window to show what it checks: a hang guard, generous enough for
// a machine ten times slower than a quiet one, never a timing.
constexpr std::chrono::seconds kScreenWait{120};

// Takes a screenshot every `every` until `seen` holds for one or `limit` has passed; gives the
// last one taken (nothing when none could be taken). `seen` checks everything the test then
// asserts of the picture, so that no frame on the way (the frame of a click, a page before its
// layout settles) passes for the final one.
std::optional<Image> wait_for_screen(const std::string& display, const std::filesystem::path& dir,
                                     const std::function<bool(const Image&)>& seen,
                                     std::chrono::milliseconds limit = kScreenWait,
                                     std::chrono::milliseconds every = std::chrono::milliseconds(150));

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 3);
std::string show(std::array<int, 3> c);

// Pixels of the image within `tolerance` of a colour, in a rectangle.
int count_colour(const Image& img, int x0, int y0, int x1, int y1, std::array<int, 3> colour, int tolerance = 6);

// xdotool with these arguments on the display; true when it succeeded.
bool xdotool(const std::string& display, std::vector<std::string> args);
// Clicks at a window point.
bool click_at(const std::string& display, int x, int y);
// Types text, or presses a named key ("Escape"), in the focused window.
bool type_text(const std::string& display, const std::string& text);
bool press_key(const std::string& display, const std::string& key);

// Xvfb on a display it picks itself.
struct VirtualDisplay {
    std::optional<Child> server;
    std::string name;

    bool start();
    ~VirtualDisplay();
};

// One word the OCR read, with its box in window pixels.
struct ScreenWord {
    std::string text;
    int left = 0, top = 0, width = 0, height = 0;
    int line = 0;  // words of one text line share this number
};

// The window's words: a screenshot scaled up twice for tesseract (Vietnamese), boxes scaled back.
std::vector<ScreenWord> read_screen_words(const std::string& display, const std::filesystem::path& dir);

// The centres of the places where `phrase` stands on one line (at most one a line, in reading
// order), read with a little tolerance for OCR's slips; and the first of them.
struct Point {
    int x = 0, y = 0;
};
std::vector<Point> find_phrases(const std::vector<ScreenWord>& words, const std::string& phrase);
std::optional<Point> find_phrase(const std::vector<ScreenWord>& words, const std::string& phrase);

}  // namespace brenvik::test
