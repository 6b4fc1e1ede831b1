#include "gui/toolkit/canvas.hpp"

#include <utility>
#include <vector>

#include <GLFW/glfw3.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "gui/toolkit/renderer.hpp"

namespace brenvik::gui {
namespace {

// Framebuffer objects came with OpenGL 3.0, after the interface every platform exports: their
// entry points are looked up at run time.
constexpr GLenum kFramebuffer = 0x8D40, kReadFramebuffer = 0x8CA8, kDrawFramebuffer = 0x8CA9,
                 kColorAttachment0 = 0x8CE0, kFramebufferComplete = 0x8CD5;

struct FramebufferCalls {
    void(APIENTRY* gen)(GLsizei, GLuint*) = nullptr;
    void(APIENTRY* remove)(GLsizei, const GLuint*) = nullptr;
    void(APIENTRY* bind)(GLenum, GLuint) = nullptr;
    void(APIENTRY* attach)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    GLenum(APIENTRY* status)(GLenum) = nullptr;
    void(APIENTRY* blit)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) = nullptr;

    bool found() const { return gen && remove && bind && attach && status && blit; }
};

template <typename Fn>
void look_up(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(glfwGetProcAddress(name));
}

const FramebufferCalls& calls() {
    static const FramebufferCalls found = [] {
        FramebufferCalls c;
        look_up(c.gen, "glGenFramebuffers");
        look_up(c.remove, "glDeleteFramebuffers");
        look_up(c.bind, "glBindFramebuffer");
        look_up(c.attach, "glFramebufferTexture2D");
        look_up(c.status, "glCheckFramebufferStatus");
        look_up(c.blit, "glBlitFramebuffer");
        return c;
    }();
    return found;
}

// Reads and clears the driver's error flags; true when none was set.
bool clear_errors() {
    bool none = true;
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) none = false;
    return none;
}

void clear(const ImVec4& background) {
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

bool Canvas::prepare(int width, int height) {
    if (redraw_ == Redraw::Whole) return false;
    if (framebuffer_ && width == width_ && height == height_) return true;
    release();
    const FramebufferCalls& gl = calls();
    if (!gl.found()) {
        turn_partial_off();
        return false;
    }
    // Errors left from earlier drawing are not the framebuffer's.
    clear_errors();
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.gen(1, &framebuffer_);
    gl.bind(kFramebuffer, framebuffer_);
    gl.attach(kFramebuffer, kColorAttachment0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = gl.status(kFramebuffer) == kFramebufferComplete;
    gl.bind(kFramebuffer, 0);
    if (!complete || !clear_errors()) {
        turn_partial_off();
        return false;
    }
    width_ = width, height_ = height;
    damage_.forget();  // a new framebuffer holds no picture yet
    return true;
}

void Canvas::draw_straight(ImDrawData& frame, const ImVec4& background) {
    last_ = Damage{};
    clear(background);
    render_frame(frame);
}

bool Canvas::draw(ImDrawData& frame, std::uint64_t textures, const ImVec4& background) {
    frame_ = &frame;
    background_ = background;
    const int width = framebuffer_width(frame), height = framebuffer_height(frame);
    if (width <= 0 || height <= 0) {
        frame_ = nullptr;
        return false;
    }
    glViewport(0, 0, width, height);
    if (redraw_ == Redraw::PartialAfterFirst) {
        // The first copy from a new framebuffer costs a software renderer many times a whole
        // frame: the first frame goes straight to the window, so that it shows sooner.
        redraw_ = Redraw::Partial;
        draw_straight(frame, background);
        return true;
    }
    if (!prepare(width, height)) {
        draw_straight(frame, background);
        return true;
    }
    const FramebufferCalls& gl = calls();
    last_ = damage_.update(frame, textures);
    const Damage& damage = last_;
    gl.bind(kFramebuffer, framebuffer_);
    if (damage.whole) {
        clear(background);
        render_frame(frame);
    } else if (!damage.areas.empty()) {
        // Each area is cleared and drawn again with the whole frame clipped to it.
        std::vector<ImVec4> clips;
        for (int l = 0; l < frame.CmdListsCount; ++l)
            for (const ImDrawCmd& cmd : frame.CmdLists[l]->CmdBuffer) clips.push_back(cmd.ClipRect);
        for (const PixelRect& area : damage.areas) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
            clear(background);
            glDisable(GL_SCISSOR_TEST);
            restrict_to(frame, area);
            render_frame(frame);
            std::size_t i = 0;
            for (int l = 0; l < frame.CmdListsCount; ++l)
                for (ImDrawCmd& cmd : frame.CmdLists[l]->CmdBuffer) cmd.ClipRect = clips[i++];
        }
    }
    gl.bind(kFramebuffer, 0);
    return damage.whole || !damage.areas.empty();
}

void Canvas::present() {
    ImDrawData* frame = std::exchange(frame_, nullptr);
    if (!framebuffer_) return;  // drawn straight to the window
    const FramebufferCalls& gl = calls();
    gl.bind(kReadFramebuffer, framebuffer_);
    gl.bind(kDrawFramebuffer, 0);
    gl.blit(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.bind(kFramebuffer, 0);
    // An error here (or in drawing into the framebuffer) leaves the window's picture in doubt.
    if (clear_errors()) return;
    turn_partial_off();
    if (frame) draw_straight(*frame, background_);
}

void Canvas::turn_partial_off() {
    redraw_ = Redraw::Whole;
    release();
    clear_errors();
}

void Canvas::release() {
    if (framebuffer_) calls().remove(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

}  // namespace brenvik::gui
