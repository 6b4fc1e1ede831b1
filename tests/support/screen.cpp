#include "support/screen.hpp"

#include <cstdlib>
#include <fstream>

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

int count_colour(const Image& img, int x0, int y0, int x1, int y1, std::array<int, 3> colour, int tolerance) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (near(img.at(x, y), colour, tolerance)) ++n;
    return n;
}

namespace {

bool xdotool(const std::string& display, std::vector<std::string> args) {
    auto r = run_captured(ProcessSpec{"xdotool", std::move(args), {{"DISPLAY", display}}});
    return r && r->status.success();
}

}  // namespace

bool click_at(const std::string& display, int x, int y) {
    return xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

bool type_text(const std::string& display, const std::string& text) {
    return xdotool(display, {"type", "--delay", "40", text});
}

bool press_key(const std::string& display, const std::string& key) { return xdotool(display, {"key", key}); }

bool VirtualDisplay::start() {
    auto child = Child::spawn(ProcessSpec{"Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}},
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

}  // namespace brenvik::test
