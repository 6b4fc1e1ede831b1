#pragma once
// The real window under Xvfb: a virtual display, screenshots of the window as RGB, its text read
// back with word boxes (tesseract), and clicks and keys sent with xdotool.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace brenvik::test {

// True when a program of that name is on the search path.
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

// A screenshot of the window "Brenvik Tool" as RGB, or nothing while it cannot be taken. The
// screenshot's files are kept in `dir`.
std::optional<Image> screenshot(const std::string& display, const std::filesystem::path& dir);

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 3);
std::string show(std::array<int, 3> c);

// Xvfb on a display it picks itself, 1280 x 800 x 24.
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

// xdotool with these arguments on the display; true when it succeeded.
bool xdotool(const std::string& display, const std::vector<std::string>& args);

}  // namespace brenvik::test
