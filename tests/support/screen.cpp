#include "support/screen.hpp"

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

std::optional<Image> wait_for_screen(const std::string& display, const std::filesystem::path& dir,
                                     const std::function<bool(const Image&)>& seen, std::chrono::milliseconds limit,
                                     std::chrono::milliseconds every) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Image> img;
    for (;;) {
        img = screenshot(display, dir);
        if ((img && seen(*img)) || std::chrono::steady_clock::now() - start >= limit) return img;
        std::this_thread::sleep_for(every);
    }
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

bool xdotool(const std::string& display, std::vector<std::string> args) {
    auto r = run_captured(ProcessSpec{"xdotool", std::move(args), {{"DISPLAY", display}}});
    return r && r->status.success();
}

bool click_at(const std::string& display, int x, int y) {
    return xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

bool type_text(const std::string& display, const std::string& text) {
    return xdotool(display, {"type", "--delay", "40", text});
}

bool press_key(const std::string& display, const std::string& key) { return xdotool(display, {"key", key}); }

namespace {

// A connection to the display's local socket, or -1 when no server takes it.
int connect_to_display(const std::string& number) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

// True when an X server accepts connections on the display's local socket.
bool accepts_clients(const std::string& number) {
    const int fd = connect_to_display(number);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// True when the server listening on the display's socket is process `pid`: the number is ours,
// not that of a server another program started at the same moment (whose loser announces the
// number before it ends).
bool display_served_by(const std::string& number, long pid) {
    const int fd = connect_to_display(number);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid;
    ::close(fd);
    return ours;
}

// Ends the server the polite way first, so that it removes its lock file and socket: a display
// number left with a dead server's socket is what a later test could otherwise be handed.
void stop_server(Child& server) {
    if (!server.try_wait()) ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
    for (int i = 0; i < 50 && !server.try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!server.try_wait()) (void)server.kill_tree();
    server.wait();
}

// Held while one test process starts its server: Xvfb instances started at once can pick the same
// display number, and the loser announces it before it ends ("server already running").
class StartLock {
public:
    StartLock() : fd_(::open("/tmp/brenvik-test-displays.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StartLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_;
};

}  // namespace

bool VirtualDisplay::start() {
    const StartLock lock;
    // A display whose server ended, or that takes no client, is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (server) {
            stop_server(*server);
            server.reset();
        }
        // -noreset: by default the server resets when its last client leaves and drops any
        // connection that arrives meanwhile. The accept check below, and every short-lived xwd or
        // xdotool, is such a last client until the window has connected, so a window started at
        // that moment failed with "Failed to open display".
        auto child = Child::spawn(
            ProcessSpec{"Xvfb",
                        {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}},
            Child::Options{false, true, false, false});
        if (!child) return false;
        server = std::move(*child);
        std::string number;
        char c;
        while (server->read_stdout(std::span<char>(&c, 1)) == 1 && c != '\n') number.push_back(c);
        bool ready = false;
        for (int i = 0; i < 10 && !number.empty() && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready = !server->try_wait() && accepts_clients(number);
        }
        // A loser of the race may still accept for a moment before it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!ready || server->try_wait() || !accepts_clients(number) ||
            !display_served_by(number, static_cast<long>(server->pid())))
            continue;
        name = ":" + number;
        return true;
    }
    return false;
}

VirtualDisplay::~VirtualDisplay() {
    if (server) stop_server(*server);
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

namespace {

std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

std::vector<Point> find_phrases(const std::vector<ScreenWord>& words, const std::string& phrase) {
    // OCR misreads a diacritic or a dot now and then, and runs words together: the phrase without
    // its spaces is matched anywhere in a line without spaces, allowing one wrong, missing or extra
    // character per five.
    std::u32string wanted;
    for (char32_t c : code_points(phrase))
        if (c != U' ') wanted.push_back(c);
    std::vector<Point> found;
    if (wanted.empty()) return found;
    const std::size_t allowed = wanted.size() / 5;
    for (std::size_t first = 0; first < words.size();) {
        std::size_t end = first;
        while (end < words.size() && words[end].line == words[first].line) ++end;
        std::u32string line;
        std::vector<std::size_t> word_of;  // for each character of the line, its word
        for (std::size_t w = first; w < end; ++w)
            for (char32_t c : code_points(words[w].text)) {
                line.push_back(c);
                word_of.push_back(w);
            }
        // Edit distance of the phrase to the best substring ending at each place, with its start.
        const std::size_t m = wanted.size();
        std::vector<std::size_t> cost(m + 1), start(m + 1);
        for (std::size_t i = 0; i <= m; ++i) cost[i] = i, start[i] = 0;
        std::size_t best = allowed + 1, best_start = 0, best_end = 0;
        for (std::size_t j = 1; j <= line.size(); ++j) {
            std::size_t diag = cost[0], diag_start = start[0];
            cost[0] = 0;
            start[0] = j;
            for (std::size_t i = 1; i <= m; ++i) {
                const std::size_t up = cost[i], up_start = start[i];
                std::size_t c = diag + (wanted[i - 1] == line[j - 1] ? 0 : 1), s = diag_start;
                if (up + 1 < c) c = up + 1, s = up_start;
                if (cost[i - 1] + 1 < c) c = cost[i - 1] + 1, s = start[i - 1];
                diag = up, diag_start = up_start;
                cost[i] = c, start[i] = s;
            }
            if (cost[m] < best) best = cost[m], best_start = start[m], best_end = j;
        }
        if (best <= allowed && best_end > best_start) {
            const ScreenWord& a = words[word_of[best_start]];
            const ScreenWord& b = words[word_of[best_end - 1]];
            found.push_back(Point{(a.left + b.left + b.width) / 2, a.top + a.height / 2});
        }
        first = end;
    }
    return found;
}

std::optional<Point> find_phrase(const std::vector<ScreenWord>& words, const std::string& phrase) {
    auto found = find_phrases(words, phrase);
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace brenvik::test
