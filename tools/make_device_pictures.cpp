// Draws the device pictures the gallery carries: one 160 x 212 baseline JPEG per line of the table
// (tools/device_pictures.txt), an illustration of the device's form factor in its body colour.
// Names that share another device's picture ("name = other") get no file of their own; the build
// embeds the other's file under both names.
//
// Usage: make_device_pictures TABLE OUT_DIR
// The output is deterministic: the same table gives the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 212;

struct Colour {
    float r = 0, g = 0, b = 0;
};

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour parse_colour(const std::string& hex) {
    unsigned v = 0;
    std::sscanf(hex.c_str() + 1, "%6x", &v);
    return {static_cast<float>((v >> 16) & 255), static_cast<float>((v >> 8) & 255), static_cast<float>(v & 255)};
}

class Canvas {
public:
    Canvas() : px_(static_cast<std::size_t>(kWidth) * kHeight) {}

    void fill(const auto& colour_at) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) px_[index(x, y)] = colour_at(x, y);
    }

    // A rounded rectangle with anti-aliased edges; `colour_at` gives the fill at each pixel.
    void rounded_rect(float x0, float y0, float x1, float y1, float radius, const auto& colour_at,
                      float opacity = 1.0f) {
        const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        const float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
        for (int y = std::max(0, static_cast<int>(y0) - 1); y < std::min(kHeight, static_cast<int>(y1) + 2); ++y)
            for (int x = std::max(0, static_cast<int>(x0) - 1); x < std::min(kWidth, static_cast<int>(x1) + 2); ++x) {
                float dx = std::max(std::fabs(x + 0.5f - cx) - hx, 0.0f);
                float dy = std::max(std::fabs(y + 0.5f - cy) - hy, 0.0f);
                float d = std::sqrt(dx * dx + dy * dy) - radius;
                float cover = std::clamp(0.5f - d, 0.0f, 1.0f) * opacity;
                if (cover > 0) blend(x, y, colour_at(x, y), cover);
            }
    }

    void rounded_rect(float x0, float y0, float x1, float y1, float radius, Colour c, float opacity = 1.0f) {
        rounded_rect(x0, y0, x1, y1, radius, [c](int, int) { return c; }, opacity);
    }

    void circle(float cx, float cy, float r, Colour c) { rounded_rect(cx - r, cy - r, cx + r, cy + r, r, c); }

    std::vector<std::uint8_t> rgb() const {
        std::vector<std::uint8_t> out;
        out.reserve(px_.size() * 3);
        for (const auto& p : px_)
            for (float v : {p.r, p.g, p.b}) out.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f));
        return out;
    }

private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * kWidth + x; }
    void blend(int x, int y, Colour c, float a) { px_[index(x, y)] = mix(px_[index(x, y)], c, a); }

    std::vector<Colour> px_;
};

const Colour kWhite{255, 255, 255};
const Colour kBlack{18, 18, 20};
const Colour kLens{40, 40, 46};

// A device's outline on the canvas.
struct Box {
    float x0, y0, x1, y1;
};

// The screen: a diagonal wash of the body colour across the box, with a soft light band.
auto wallpaper(Colour body, Box b) {
    return [=](int x, int y) {
        float u = std::clamp((x - b.x0) / (b.x1 - b.x0), 0.0f, 1.0f);
        float v = std::clamp((y - b.y0) / (b.y1 - b.y0), 0.0f, 1.0f);
        Colour top = mix(body, kWhite, 0.55f), bottom = mix(body, kBlack, 0.35f);
        Colour c = mix(top, bottom, (u + v) / 2);
        float band = std::exp(-std::pow((u - v * 0.8f - 0.1f) * 5.0f, 2.0f));
        return mix(c, kWhite, band * 0.25f);
    };
}

// A soft shadow below and to the right of a rounded box.
void shadow(Canvas& c, Box b, float radius) {
    for (int i = 6; i >= 1; --i) {
        float grow = static_cast<float>(i) * 1.5f;
        c.rounded_rect(b.x0 - grow + 2, b.y0 - grow + 5, b.x1 + grow + 2, b.y1 + grow + 5, radius + grow, kBlack,
                       0.035f);
    }
}

// The body of a handheld: a darker rim one pixel wide around the body colour.
void draw_body(Canvas& c, Colour body, Box b, float radius) {
    c.rounded_rect(b.x0, b.y0, b.x1, b.y1, radius, mix(body, kBlack, 0.25f));
    c.rounded_rect(b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1, radius - 1, body);
}

// A phone seen from the front: body, screen and a punch-hole camera.
void draw_phone(Canvas& c, Colour body) {
    const Box b{38, 16, 122, 196};
    shadow(c, b, 14);
    draw_body(c, body, b, 14);
    c.rounded_rect(b.x0 + 4, b.y0 + 4, b.x1 - 4, b.y1 - 4, 11, wallpaper(body, b));
    c.circle((b.x0 + b.x1) / 2, b.y0 + 11, 3, kLens);
    c.rounded_rect(b.x0 + 30, b.y1 - 10, b.x1 - 30, b.y1 - 8, 1, kWhite, 0.7f);
}

// A tablet held upright: a wider body, slim even bezels and a camera in the top bezel.
void draw_tablet(Canvas& c, Colour body) {
    const Box b{14, 20, 146, 192};
    shadow(c, b, 12);
    draw_body(c, body, b, 12);
    c.rounded_rect(b.x0 + 7, b.y0 + 7, b.x1 - 7, b.y1 - 7, 6, wallpaper(body, b));
    c.circle((b.x0 + b.x1) / 2, b.y0 + 3.5f, 1.8f, kLens);
}

// Where a device folds: down the middle at x = `at`, or across it at y = `at`.
struct Fold {
    bool across;
    float at;
};

// The screen of a folding device opened out, `bezel` inside the body: the half past the fold a
// shade darker, and the crease along the fold.
void draw_folding_screen(Canvas& c, Colour body, Box b, float bezel, float radius, Fold fold) {
    auto screen = wallpaper(body, b);
    c.rounded_rect(b.x0 + bezel, b.y0 + bezel, b.x1 - bezel, b.y1 - bezel, radius, [&](int x, int y) {
        Colour s = screen(x, y);
        return (fold.across ? y : x) >= fold.at ? mix(s, kBlack, 0.12f) : s;
    });
    const Colour crease = mix(body, kBlack, 0.5f);
    if (fold.across)
        c.rounded_rect(b.x0 + bezel, fold.at - 0.75f, b.x1 - bezel, fold.at + 0.75f, 0.5f, crease, 0.8f);
    else
        c.rounded_rect(fold.at - 0.75f, b.y0 + bezel, fold.at + 0.75f, b.y1 - bezel, 0.5f, crease, 0.8f);
}

// An unfolded phone: two halves with a crease down the middle, the right half a shade darker.
void draw_foldable(Canvas& c, Colour body) {
    const Box b{16, 30, 144, 184};
    shadow(c, b, 12);
    draw_body(c, body, b, 12);
    draw_folding_screen(c, body, b, 5, 8, Fold{false, 80});
    c.circle(b.x1 - 16, b.y0 + 12, 2.5f, kLens);
}

// A flip phone opened out: a tall, narrow body folded across its middle, with the hinge showing
// at both edges and the lower half a shade darker.
void draw_flip(Canvas& c, Colour body) {
    const Box b{46, 8, 114, 204};
    const float mid = (b.y0 + b.y1) / 2;
    shadow(c, b, 14);
    // Under the body, which covers all of the hinge but its ends.
    for (float x : {b.x0 - 3, b.x1 - 3}) c.rounded_rect(x, mid - 9, x + 6, mid + 9, 3, mix(body, kBlack, 0.45f));
    draw_body(c, body, b, 14);
    draw_folding_screen(c, body, b, 4, 11, Fold{true, mid});
    c.circle((b.x0 + b.x1) / 2, b.y0 + 11, 3, kLens);
}

// A development board: a circuit board in the body colour with a processor, memory and pins.
void draw_board(Canvas& c, Colour body) {
    const float x0 = 12, y0 = 50, x1 = 148, y1 = 162;
    shadow(c, Box{x0, y0, x1, y1}, 6);
    c.rounded_rect(x0, y0, x1, y1, 6, body);
    for (float x = x0 + 10; x < x1 - 8; x += 6) c.rounded_rect(x, y0 + 5, x + 3, y0 + 9, 0.5f, Colour{212, 175, 55});
    c.rounded_rect(50, 82, 90, 122, 3, Colour{34, 34, 38});
    c.rounded_rect(56, 88, 84, 116, 2, Colour{58, 58, 64});
    c.rounded_rect(100, 84, 134, 100, 2, Colour{34, 34, 38});
    c.rounded_rect(100, 106, 134, 122, 2, Colour{34, 34, 38});
    c.rounded_rect(x0 - 2, 130, 36, 152, 2, Colour{190, 190, 196});
    for (float cx : {x0 + 8, x1 - 8})
        for (float cy : {y0 + 8, y1 - 8}) c.circle(cx, cy, 3, mix(body, kWhite, 0.6f));
}

struct Row {
    std::string name;
    std::string form;
    Colour colour;
};

std::vector<Row> read_table(const fs::path& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return {};
    }
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name, form, colour;
        if (!(words >> name) || name[0] == '#') continue;
        words >> form >> colour;
        if (form == "=") continue;  // a shared picture: drawn under the other name
        if (colour.size() != 7 || colour[0] != '#') {
            error = path.string() + ":" + std::to_string(number) + ": expected: name form #rrggbb";
            return {};
        }
        rows.push_back(Row{name, form, parse_colour(colour)});
    }
    return rows;
}

void write_jpeg_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_device_pictures TABLE OUT_DIR\n");
        return 2;
    }
    std::string error;
    auto rows = read_table(argv[1], error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    fs::path out_dir = argv[2];
    fs::create_directories(out_dir);
    for (const auto& row : rows) {
        Canvas canvas;
        const Colour bg_top = mix(row.colour, kWhite, 0.9f), bg_bottom = mix(row.colour, kWhite, 0.75f);
        canvas.fill([&](int, int y) { return mix(bg_top, bg_bottom, static_cast<float>(y) / kHeight); });
        if (row.form == "phone") draw_phone(canvas, row.colour);
        else if (row.form == "tablet") draw_tablet(canvas, row.colour);
        else if (row.form == "foldable") draw_foldable(canvas, row.colour);
        else if (row.form == "flip") draw_flip(canvas, row.colour);
        else if (row.form == "board") draw_board(canvas, row.colour);
        else {
            std::fprintf(stderr, "%s: unknown form %s\n", row.name.c_str(), row.form.c_str());
            return 1;
        }
        std::vector<std::uint8_t> jpeg;
        auto pixels = canvas.rgb();
        if (!stbi_write_jpg_to_func(write_jpeg_bytes, &jpeg, kWidth, kHeight, 3, pixels.data(), 90)) {
            std::fprintf(stderr, "%s: JPEG encoding failed\n", row.name.c_str());
            return 1;
        }
        fs::path path = out_dir / (row.name + ".jpg");
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
