// The supported-devices page of the real window under Xvfb, with a loopback build server: search,
// a brand chip, a device's information window with the server's information, Escape to close;
// catalogue pictures the decoder refuses, and how a picture's address is made and kept on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/fake_android.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/png_bytes.hpp"
#include "support/screen.hpp"

using namespace brenvik;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::array<int, 3> kPage{0xf2, 0xf2, 0xf7}, kWhite{0xff, 0xff, 0xff}, kViolet{0x7c, 0x4d, 0xff},
    kGreen{0x34, 0xc7, 0x59};
// The tinted card of the green "Đã chạy" column on the white window: (4, 14, 6, 18) over white;
// and of the orange "Còn lỗi" column: (18, 10, 0, 18).
constexpr std::array<int, 3> kGreenTint{241, 251, 243}, kOrangeTint{255, 247, 237};

// The rows of the violet "Đóng" button within x0..x1 (solid violet across most of its width), or
// nothing when it is not in view.
std::optional<std::pair<int, int>> close_button_rows(const Image& img, int x0, int x1) {
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < img.height; ++y) {
        if (count_colour(img, x0, y, x1, y + 1, kViolet, 4) < 45) continue;
        if (!rows) rows.emplace(y, y);
        rows->second = y;
    }
    return rows;
}

// Where the footer is in view, its row holds none of either list's tinted card (a few pixels of
// the green source text's edges aside).
bool footer_clear_of_lists(const Image& img, int x0, int x1) {
    const auto rows = close_button_rows(img, x0, x1);
    if (!rows) return true;
    return count_colour(img, x0, rows->first, x1, rows->second + 1, kGreenTint, 2) < 30 &&
           count_colour(img, x0, rows->first, x1, rows->second + 1, kOrangeTint, 2) < 30;
}

// The real window on a display of its own, with the sandbox's engine folder and no phone.
class GalleryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xdotool"));
    }
    void TearDown() override {
        if (!window) return;
        (void)window->kill_tree();
        window->wait();
    }

    // Starts the window with `server` as the build server and waits until it shows its page.
    void open(const LoopbackServer& server) {
        write_text(sb.root() / "Engine/config.toml", "server = \"" + server.base() + "/dl\"\n");
        ASSERT_TRUE(display.start());
        shown = display.name;
        phone.set_state(nlohmann::json::object());
        ProcessSpec spec{sb.exe().string(), {"--dir", (sb.root() / "Engine").string()}, {}, sb.work()};
        spec.env.emplace_back("DISPLAY", display.name);
        for (const auto& [k, v] : phone.env()) spec.env.emplace_back(k, v);
        auto child = Child::spawn(spec, Child::Options{false, false, true, true});
        ASSERT_TRUE(child.has_value()) << child.error();
        window.emplace(std::move(*child));
        auto img = wait_for_screen(shown, dir, [](const Image& i) { return near(i.at(4, 4), kPage); });
        ASSERT_TRUE(img && near(img->at(4, 4), kPage)) << "the window did not open";
    }

    // The information window of a device whose info.toml lists `features` and `issues` (the last of
    // each named apart): it stays open, scrolls to its last rows, and its footer, wherever it is in
    // view, stays below both lists.
    void check_long_lists(int features, int issues) {
        std::string info = "status = \"Ổn định\"\nfeatures = [";
        for (int i = 0; i < features; ++i) info += i + 1 < features ? fmt::format("\"Tính năng {}\",", i) : "\"Tính năng cuối cùng\"";
        info += "]\nissues = [";
        for (int i = 0; i < issues; ++i) info += i + 1 < issues ? fmt::format("\"Lỗi {}\",", i) : "\"Lỗi cuối cùng\"";
        info += "]\n";
        write_text(sb.root() / "srv/dl/alioth/info.toml", info);
        LoopbackServer server(sb.root() / "srv");
        ASSERT_NO_FATAL_FAILURE(open(server));
        ASSERT_TRUE(click_at(shown, 1167, 48));
        ASSERT_TRUE(click_at(shown, 1115, 48));
        ASSERT_TRUE(type_text(shown, "alioth"));
        auto img = wait_for_screen(shown, dir, [](const Image& i) {
            return near(i.at(166, 180), kWhite) && near(i.at(800, 180), kPage);
        });
        ASSERT_TRUE(img && near(img->at(800, 180), kPage)) << "not the one card";
        ASSERT_TRUE(click_at(shown, 166, 271));
        // Loaded, the lists fill the window to the display's height.
        img = wait_for_screen(shown, dir, [](const Image& i) {
            return near(i.at(640, 8), kWhite) && count_colour(i, 300, 300, 980, 500, kGreenTint, 2) > 1000;
        });
        ASSERT_TRUE(img && near(img->at(640, 8), kWhite)) << "the window did not fill with the lists";
        int right = img->width - 1;
        while (right > 640 && !near(img->at(right, 400), kWhite, 1)) --right;
        const int left = img->width - 1 - right;
        EXPECT_TRUE(footer_clear_of_lists(*img, left, right)) << "at the top";
        EXPECT_FALSE(close_button_rows(*img, left, right).has_value()) << "the footer shows beside the lists' top";

        // The scroll bar at the window's right edge, dragged to the middle and to the end.
        const auto drag_to = [&](int y) {
            ASSERT_TRUE(xdotool(shown, {"mousemove", std::to_string(right - 5), "400", "mousedown", "1"}));
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(xdotool(shown, {"mousemove", std::to_string(right - 5), std::to_string(y)}));
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(xdotool(shown, {"mouseup", "1"}));
        };
        ASSERT_NO_FATAL_FAILURE(drag_to(400));
        std::this_thread::sleep_for(1s);
        img = screenshot(shown, dir);
        ASSERT_TRUE(img.has_value());
        EXPECT_TRUE(footer_clear_of_lists(*img, left, right)) << "in the middle";
        ASSERT_NO_FATAL_FAILURE(drag_to(799));
        img = wait_for_screen(shown, dir, [&](const Image& i) { return close_button_rows(i, left, right).has_value(); });
        ASSERT_TRUE(img && close_button_rows(*img, left, right)) << "no footer at the end";
        EXPECT_TRUE(footer_clear_of_lists(*img, left, right)) << "at the end";
        const auto words = read_screen_words(shown, dir);
        EXPECT_TRUE(find_phrase(words, "Tính năng cuối cùng")) << "the last feature";
        if (issues >= features) EXPECT_TRUE(find_phrase(words, "Lỗi cuối cùng")) << "the last issue";
        EXPECT_TRUE(find_phrase(words, "Thông tin từ máy chủ")) << "the footer";
        EXPECT_FALSE(window->try_wait().has_value()) << "the window ended";
    }

    Sandbox sb;
    VirtualDisplay display;
    FakeAndroid phone{sb.root() / "phone"};
    std::optional<Child> window;
    std::string shown;  // the display's name
    const std::filesystem::path dir = sb.root();
};

}  // namespace

TEST_F(GalleryWindow, SearchBrandChipAndTheServersInformationUntilEscape) {
    write_text(sb.root() / "srv/dl/alioth/info.toml",
               "status = \"Ổn định\"\nfeatures = [\"Wi-Fi\", \"Màn hình\"]\nissues = [\"Loa ngoài\"]\n"
               "[[versions]]\nversion = \"1.3\"\ndate = \"2025-03-01\"\nchanges = [\"Sửa Wi-Fi\"]\n");
    LoopbackServer server(sb.root() / "srv");
    ASSERT_NO_FATAL_FAILURE(open(server));
    std::optional<Image> img;

    // "Thiết bị hỗ trợ": the chip row starts with "Tất cả" selected, cards fill the first row.
    ASSERT_TRUE(click_at(shown, 1167, 48));
    img = wait_for_screen(shown, dir, [](const Image& i) { return count_colour(i, 16, 96, 100, 126, kViolet) > 300; });
    ASSERT_TRUE(img && count_colour(*img, 16, 96, 100, 126, kViolet) > 300) << "no gallery";
    EXPECT_TRUE(near(img->at(800, 180), kWhite)) << show(img->at(800, 180));  // third card

    // A search for the two K40 phones leaves two cards in the first row.
    ASSERT_TRUE(click_at(shown, 1115, 48));
    ASSERT_TRUE(type_text(shown, "redmi k40"));
    img = wait_for_screen(shown, dir, [](const Image& i) { return near(i.at(800, 180), kPage); });
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(near(img->at(800, 180), kPage)) << show(img->at(800, 180));
    EXPECT_TRUE(near(img->at(340, 180), kWhite)) << show(img->at(340, 180));

    // The second chip (the brand with the most devices, Xiaomi) becomes the selected one.
    ASSERT_TRUE(click_at(shown, 140, 111));
    img = wait_for_screen(shown, dir, [](const Image& i) { return count_colour(i, 16, 96, 90, 126, kViolet) < 20; });
    ASSERT_TRUE(img.has_value());
    EXPECT_LT(count_colour(*img, 16, 96, 90, 126, kViolet), 20);  // "Tất cả" no longer filled
    EXPECT_GT(count_colour(*img, 110, 96, 170, 126, kViolet), 300);
    EXPECT_TRUE(near(img->at(340, 180), kWhite)) << "the K40 phones are Xiaomi's";

    // "Phần cứng" of the first card: the information window fills in from the server.
    ASSERT_TRUE(click_at(shown, 166, 271));
    img = wait_for_screen(shown, dir, [](const Image& i) { return near(i.at(300, 470), kGreenTint, 3); });
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(near(img->at(300, 470), kGreenTint, 3)) << show(img->at(300, 470));
    EXPECT_GT(count_colour(*img, 190, 515, 420, 545, kGreen, 40), 30) << "no green source line";
    const auto requests = server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/dl/alioth/info.toml"), 1);

    // Escape closes it: the backdrop is gone from the page below.
    ASSERT_TRUE(press_key(shown, "Escape"));
    img = wait_for_screen(shown, dir, [](const Image& i) {
        return near(i.at(640, 700), kPage) && !near(i.at(300, 470), kGreenTint, 3);
    });
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(near(img->at(640, 700), kPage)) << show(img->at(640, 700));
    EXPECT_FALSE(near(img->at(300, 470), kGreenTint, 3));

}

TEST_F(GalleryWindow, CataloguePicturesWithLargeMetadataOrAnimationShow) {
    // An animated PNG whose first frame is teal, its second frame in one fdAT chunk over a mebibyte,
    // and a magenta PNG carrying 2 MiB of XMP: both were refused by an earlier cap on metadata.
    constexpr std::array<int, 3> kTeal{0x10, 0xb0, 0xa0}, kMagenta{0xd0, 0x20, 0xb0};
    const auto solid_rows = [](int side, const std::array<int, 3>& colour) {
        const std::string row = '\0' + [&] {
            std::string px;
            for (int x = 0; x < side; ++x) px += {char(colour[0]), char(colour[1]), char(colour[2])};
            return px;
        }();
        std::string raw;
        for (int y = 0; y < side; ++y) raw += row;
        return raw;
    };
    std::string noise(std::size_t{3} << 20, '\0');
    std::uint32_t state = 7;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    std::string noise_rows;
    for (int y = 0; y < 1024; ++y) noise_rows += '\0' + noise.substr(static_cast<std::size_t>(y) * 3072, 3072);
    const auto frame_control = [](std::uint32_t sequence) {
        return png_chunk("fcTL", big_endian(sequence) + big_endian(1024) + big_endian(1024) + big_endian(0) +
                                     big_endian(0) + std::string("\x00\x01\x00\x0a\x00\x00", 6));
    };
    const std::string second_frame = deflated(noise_rows);
    ASSERT_GT(second_frame.size(), std::size_t{1} << 20);
    write_text(sb.root() / "srv/pic/a.png",
               kPngSignature + png_header(1024, 1024, 8, 2, false) + png_chunk("acTL", big_endian(2) + big_endian(0)) +
                   frame_control(0) + png_chunk("IDAT", deflated(solid_rows(1024, kTeal))) + frame_control(1) +
                   png_chunk("fdAT", big_endian(2) + second_frame) + png_chunk("IEND", ""));
    const std::string xmp = "XML:com.adobe.xmp" + std::string(5, '\0') + "<x:xmpmeta>" + std::string(2 << 20, ' ') +
                            "</x:xmpmeta>";
    write_text(sb.root() / "srv/pic/b.png", kPngSignature + png_header(64, 64, 8, 2, false) + png_chunk("iTXt", xmp) +
                                                png_chunk("IDAT", deflated(solid_rows(64, kMagenta))) +
                                                png_chunk("IEND", ""));
    write_text(sb.root() / "srv/catalog/catalog.json",
               R"({"zzapng": {"name": "Zz Apng", "image": "/pic/a.png", "custom": true},
                   "zzxmp": {"name": "Zz Xmp", "image": "/pic/b.png", "custom": true}})");
    LoopbackServer server(sb.root() / "srv");
    ASSERT_NO_FATAL_FAILURE(open(server));
    ASSERT_TRUE(click_at(shown, 1167, 48));
    ASSERT_TRUE(click_at(shown, 1115, 48));
    ASSERT_TRUE(type_text(shown, "zz"));

    // Each card shows its picture: somewhere on the page, pixels of both colours.
    const auto has = [](const Image& i, const std::array<int, 3>& colour) {
        for (int y = 0; y < i.height; ++y)
            for (int x = 0; x < i.width; ++x)
                if (near(i.at(x, y), colour, 4)) return true;
        return false;
    };
    auto img = wait_for_screen(shown, dir, [&](const Image& i) { return has(i, kTeal) && has(i, kMagenta); });
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(has(*img, kTeal)) << "the animated PNG's first frame";
    EXPECT_TRUE(has(*img, kMagenta)) << "the PNG with XMP";
}

TEST_F(GalleryWindow, CataloguePicturesThatTheDecoderRefusesLeaveThePlaceholder) {
    // Pictures that broke the earlier decoder: a 16-bit PGM without its pixels, and a JPEG whose
    // Huffman table holds more codes than it may.
    write_text(sb.root() / "srv/pic/a.pgm", "P5 8000 8000 65535\n");
    write_text(sb.root() / "srv/pic/b.jpg", std::string("\xFF\xD8\xFF\xC4\x00\x06\x00\x7F\xD9", 9));
    write_text(sb.root() / "srv/catalog/catalog.json",
               R"({"zzpgm": {"name": "Zz Pgm", "image": "/pic/a.pgm", "custom": true},
                   "zzjpg": {"name": "Zz Jpeg", "image": "/pic/b.jpg", "custom": true}})");
    LoopbackServer server(sb.root() / "srv");
    ASSERT_NO_FATAL_FAILURE(open(server));
    std::optional<Image> img;
    ASSERT_TRUE(click_at(shown, 1167, 48));
    ASSERT_TRUE(click_at(shown, 1115, 48));
    ASSERT_TRUE(type_text(shown, "zz"));

    // Both cards are drawn, so both pictures are fetched and decoded.
    const auto fetched = [&] {
        const auto r = server.requests();
        return std::count(r.begin(), r.end(), "/pic/a.pgm") == 1 && std::count(r.begin(), r.end(), "/pic/b.jpg") == 1;
    };
    for (int i = 0; i < 200 && !fetched(); ++i) std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(fetched());
    std::this_thread::sleep_for(1s);
    img = wait_for_screen(shown, dir, [](const Image& i) { return near(i.at(340, 180), kWhite); });
    EXPECT_FALSE(window->try_wait().has_value()) << "the window ended";
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(near(img->at(340, 180), kWhite)) << show(img->at(340, 180));  // the second card
    EXPECT_TRUE(near(img->at(800, 180), kPage)) << show(img->at(800, 180));   // and no third

}

TEST_F(GalleryWindow, APictureAddressIsTheServerFollowedByTheImageTextAndStaysOnIt) {
    // One picture under three names: a query must stay a query, a space and a Vietnamese letter
    // must come encoded.
    const auto srv = sb.root() / "srv";
    std::filesystem::create_directories(srv / "images");
    std::filesystem::create_directories(srv / "pic");
    auto made =
        run_captured(ProcessSpec{"convert", {"-size", "64x64", "xc:#0ac8be", (srv / "images/dev.png").string()}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    std::filesystem::copy_file(srv / "images/dev.png", srv / "pic/a b.png");
    std::filesystem::copy_file(srv / "images/dev.png", srv / "pic/ảnhA.png");
    // A second server with the same pictures, which no picture address may reach.
    LoopbackServer elsewhere(srv);
    const std::string other = fmt::format("127.0.0.1:{}", elsewhere.port());
    write_text(srv / "catalog/catalog.json",
               fmt::format(R"({{"zz1": {{"name": "Zz 1", "image": "/images/dev.png?v=3", "custom": true}},
                               "zz2": {{"name": "Zz 2", "image": "/pic/a b.png", "custom": true}},
                               "zz3": {{"name": "Zz 3", "image": "/pic/ảnh%41.png#top", "custom": true}},
                               "zz4": {{"name": "Zz 4", "image": "//{0}/images/dev.png", "custom": true}},
                               "zz5": {{"name": "Zz 5", "image": "@{0}/images/dev.png", "custom": true}},
                               "zz6": {{"name": "Zz 6", "image": ":{1}/images/dev.png", "custom": true}},
                               "zz7": {{"name": "Zz 7", "image": "http://{0}/images/dev.png", "custom": true}}}})",
                           other, elsewhere.port()));
    LoopbackServer server(srv);
    ASSERT_NO_FATAL_FAILURE(open(server));
    ASSERT_TRUE(click_at(shown, 1167, 48));
    ASSERT_TRUE(click_at(shown, 1115, 48));
    ASSERT_TRUE(type_text(shown, "zz"));

    // The first four ask the build server, each once, for exactly the path and query the text
    // makes (a path starting "//" is still a path there, which libcurl sends with one "/" less);
    // the last three ask nobody.
    std::vector<std::string> expected{"/images/dev.png?v=3", "/pic/a%20b.png", "/pic/%E1%BA%A3nh%41.png",
                                      "/" + other + "/images/dev.png"};
    std::sort(expected.begin(), expected.end());
    const auto pictures_asked = [&] {
        std::vector<std::string> got;
        for (auto t : server.targets()) {
            if (t.starts_with("//")) t.erase(0, 1);
            if (!t.starts_with("/dl/") && !t.starts_with("/catalog/")) got.push_back(t);
        }
        std::sort(got.begin(), got.end());
        return got;
    };
    for (int i = 0; i < 200 && pictures_asked() != expected; ++i) std::this_thread::sleep_for(150ms);
    ASSERT_EQ(pictures_asked(), expected);

    // The three that exist show in their cards; the others keep the placeholder.
    constexpr std::array<int, 3> kTeal{0x0a, 0xc8, 0xbe};
    const auto teal_in_card = [&](const Image& i, int card) {
        const int x0 = 16 + (card % 4) * 316, y0 = 130 + (card / 4) * 170;
        return count_colour(i, x0, y0, x0 + 300, y0 + 160, kTeal);
    };
    auto img = wait_for_screen(shown, dir, [&](const Image& i) {
        return teal_in_card(i, 0) > 1000 && teal_in_card(i, 1) > 1000 && teal_in_card(i, 2) > 1000;
    });
    ASSERT_TRUE(img.has_value());
    for (int card = 0; card < 7; ++card)
        EXPECT_EQ(teal_in_card(*img, card) > 1000, card < 3) << "card " << card + 1 << ": " << teal_in_card(*img, card);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(pictures_asked(), expected);
    EXPECT_EQ(elsewhere.targets(), std::vector<std::string>{});
}

TEST_F(GalleryWindow, InformationWith1500FeaturesAnd1500IssuesScrollsToItsEnd) {
    check_long_lists(1500, 1500);
}

TEST_F(GalleryWindow, InformationWith20000FeaturesAnd20IssuesKeepsTheFooterBelowTheFeatures) {
    check_long_lists(20000, 20);
}

TEST_F(GalleryWindow, InformationWith20000FeaturesAnd20000IssuesScrollsToItsEnd) {
    check_long_lists(20000, 20000);
}

TEST_F(GalleryWindow, AnInterlacedPictureShowsAsItsTwinNotInterlaced) {
    // A 1-pixel grey checkerboard of 1,100 pixels a side, once in Adam7's passes and once not:
    // reduced for its card, every pixel counts, so both show the same grey (its first pass alone
    // is all black).
    const auto checkerboard = [](int x, int y) { return std::string(3, (x + y) % 2 ? '\xff' : '\0'); };
    write_text(sb.root() / "srv/pic/a.png", rgb_png(1100, 1100, false, checkerboard));
    write_text(sb.root() / "srv/pic/b.png", rgb_png(1100, 1100, true, checkerboard));
    write_text(sb.root() / "srv/catalog/catalog.json",
               R"({"zza": {"name": "Zz A", "image": "/pic/a.png", "custom": true},
                   "zzb": {"name": "Zz B", "image": "/pic/b.png", "custom": true}})");
    LoopbackServer server(sb.root() / "srv");
    ASSERT_NO_FATAL_FAILURE(open(server));
    ASSERT_TRUE(click_at(shown, 1167, 48));
    ASSERT_TRUE(click_at(shown, 1115, 48));
    ASSERT_TRUE(type_text(shown, "zz"));
    // Each picture stands at the left of its card, the cards 316 points apart.
    constexpr int kStep = 316;
    constexpr std::array<int, 3> kGrey{188, 188, 188};
    const auto grey_in = [&](const Image& i, int x0) { return count_colour(i, x0, 100, x0 + 100, 500, kGrey, 12); };
    auto img = wait_for_screen(shown, dir, [&](const Image& i) {
        return grey_in(i, 16) > 1500 && grey_in(i, 16 + kStep) > 1500;
    });
    ASSERT_TRUE(img.has_value());
    ASSERT_GT(grey_in(*img, 16), 1500) << "the plain picture";
    ASSERT_GT(grey_in(*img, 16 + kStep), 1500) << "the interlaced one";
    // The plain picture's box (the rows and columns mostly grey; text edges are grey here and there
    // too), and the same box in the second card.
    int left = img->width, top = img->height, right = 0, bottom = 0;
    for (int y = 100; y < 500; ++y)
        if (count_colour(*img, 16, y, 116, y + 1, kGrey, 12) >= 30) top = std::min(top, y), bottom = std::max(bottom, y);
    for (int x = 16; x < 116; ++x)
        if (count_colour(*img, x, top, x + 1, bottom + 1, kGrey, 12) >= 30)
            left = std::min(left, x), right = std::max(right, x);
    EXPECT_GT((right - left + 1) * (bottom - top + 1), 1500);
    double difference = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            for (int c = 0; c < 3; ++c) difference += std::abs(img->at(x, y)[c] - img->at(x + kStep, y)[c]);
    EXPECT_LT(difference / ((right - left + 1) * (bottom - top + 1) * 3), 4.0);
}
