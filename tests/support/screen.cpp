#include "support/screen.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace brenvik::test {

bool on_path(const std::string& name) {
    auto r = run_captured(ProcessSpec{"sh", {"-c", "command -v " + name}});
    return r && r->status.success() && !r->out.empty();
}

std::optional<Image> screenshot(const std::string& display, const std::filesystem::path& dir) {
    auto xwd = dir / "shot.xwd";
    auto ppm = dir / "shot.ppm";
    auto shot = run_captured(ProcessSpec{"xwd", {"-display", display, "-name", "Brenvik Tool", "-silent", "-out",
                                                 xwd.string()}});
    if (!shot || !shot->status.success()) return std::nullopt;
    auto conv = run_captured(ProcessSpec{"convert", {xwd.string(), ppm.string()}});
    if (!conv || !conv->status.success()) return std::nullopt;
    std::ifstream in(ppm, std::ios::binary);
    // The header's fields, skipping comment lines (convert writes the window's name there).
    auto field = [&] {
        std::string token;
        while (in >> token && token[0] == '#') std::getline(in, token);
        return token;
    };
    Image img;
    std::string magic = field();
    img.width = std::atoi(field().c_str());
    img.height = std::atoi(field().c_str());
    int maxval = std::atoi(field().c_str());
    in.get();
    if (magic != "P6" || maxval != 255) return std::nullopt;
    img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    in.read(img.rgb.data(), static_cast<std::streamsize>(img.rgb.size()));
    if (!in) return std::nullopt;
    return img;
}

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

std::string show(std::array<int, 3> c) { return fmt::format("({}, {}, {})", c[0], c[1], c[2]); }

bool VirtualDisplay::start() {
    auto child = Child::spawn(ProcessSpec{"Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                                   "tcp"}},
                              Child::Options{false, true, false, false});
    if (!child) return false;
    server = std::move(*child);
    std::string number;
    char c;
    while (server->read_stdout(std::span<char>(&c, 1)) == 1 && c != '\n') number.push_back(c);
    if (number.empty()) return false;
    name = ":" + number;
    return true;
}

VirtualDisplay::~VirtualDisplay() {
    if (server) {
        (void)server->kill_tree();
        server->wait();
    }
}

std::vector<ScreenWord> read_screen_words(const std::string& display, const std::filesystem::path& dir) {
    std::vector<ScreenWord> words;
    if (!screenshot(display, dir)) return words;
    const auto big = dir / "shot-x2.png";
    auto scaled = run_captured(ProcessSpec{"convert", {(dir / "shot.xwd").string(), "-resize", "200%", big.string()}});
    if (!scaled || !scaled->status.success()) return words;
    // One thread: the whole suite runs in parallel and tesseract would take every core.
    auto ocr = run_captured(
        ProcessSpec{"tesseract", {big.string(), "stdout", "-l", "vie", "tsv"}, {{"OMP_THREAD_LIMIT", "1"}}});
    if (!ocr || !ocr->status.success()) return words;
    // level page block par line word left top width height conf text
    std::istringstream in(ocr->out);
    std::string row;
    std::getline(in, row);  // header
    while (std::getline(in, row)) {
        std::vector<std::string> f;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        if (f.size() < 12 || f[0] != "5" || f[11].empty() || f[11] == " ") continue;
        ScreenWord w;
        w.text = f[11];
        w.left = std::atoi(f[6].c_str()) / 2;
        w.top = std::atoi(f[7].c_str()) / 2;
        w.width = std::atoi(f[8].c_str()) / 2;
        w.height = std::atoi(f[9].c_str()) / 2;
        w.line = std::atoi(f[2].c_str()) * 1000000 + std::atoi(f[3].c_str()) * 1000 + std::atoi(f[4].c_str());
        words.push_back(std::move(w));
    }
    return words;
}

std::vector<Point> find_phrases(const std::vector<ScreenWord>& words, const std::string& phrase) {
    std::vector<Point> found;
    std::vector<std::string> wanted;
    std::istringstream in(phrase);
    for (std::string w; in >> w;) wanted.push_back(w);
    if (wanted.empty()) return found;
    for (std::size_t i = 0; i + wanted.size() <= words.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < wanted.size() && match; ++k)
            match = words[i + k].text == wanted[k] && words[i + k].line == words[i].line;
        if (!match) continue;
        const ScreenWord& first = words[i];
        const ScreenWord& last = words[i + wanted.size() - 1];
        found.push_back(Point{(first.left + last.left + last.width) / 2, first.top + first.height / 2});
    }
    return found;
}

std::optional<Point> find_phrase(const std::vector<ScreenWord>& words, const std::string& phrase) {
    auto found = find_phrases(words, phrase);
    if (found.empty()) return std::nullopt;
    return found.front();
}

bool xdotool(const std::string& display, const std::vector<std::string>& args) {
    auto r = run_captured(ProcessSpec{"xdotool", args, {{"DISPLAY", display}}});
    return r && r->status.success();
}

}  // namespace brenvik::test
