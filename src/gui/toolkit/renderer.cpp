#include "gui/toolkit/renderer.hpp"

#include <cstdint>

#include <imgui_impl_opengl2.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

namespace brenvik::gui {

void start_renderer() {
    ImGui_ImplOpenGL2_Init();
    // The back end's own frame start would upload the atlas as RGBA, four times the bytes: its
    // only work, so it is never called, and the atlas goes up here as coverage alone. Under the
    // back end's modulation an alpha texel leaves the vertex colour as it is and scales its alpha,
    // as a white RGBA texel does.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
    atlas.ClearTexData();
}

void render_frame(ImDrawData& frame) {
    // The back end blends alpha as it blends colour, which would leave the picture's alpha below
    // one wherever something translucent was drawn; it stays as cleared, opaque.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    ImGui_ImplOpenGL2_RenderDrawData(&frame);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void stop_renderer() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas.TexID));
    if (texture) glDeleteTextures(1, &texture);
    atlas.SetTexID(nullptr);
    ImGui_ImplOpenGL2_Shutdown();
}

}  // namespace brenvik::gui
