// The window's libraries (GLFW, and through it X11 and the GL stack) are bound when the window
// opens, not at every start of the program: console commands never need them (see
// platform/lazy_library.hpp). These definitions stand in for the entry points the window and the
// toolkit's GLFW back-end call, and forward to the real libraries.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <string>

#include "platform/lazy_library.hpp"

namespace {

// A function-local static built on its first call and shared by every GLFW forwarder below.
brenvik::LazyLibrary& glfw() {
    static brenvik::LazyLibrary lib("libglfw.so.3");
    return lib;
}

// The same pattern for the system GL library: GL_FORWARD and glGetError resolve their symbols
// here, and GLFW_FORWARD resolves in glfw().
brenvik::LazyLibrary& gl() {
    static brenvik::LazyLibrary lib("libGL.so.1");
    return lib;
}

}  // namespace

// Defines an extern "C" function with the real entry point's name and signature, so calls the
// window and the back end make link to it. decltype(&::name) takes the pointer type from the
// header's declaration, and #name gives the symbol text to look up. The lookup runs once, on the
// first call, in a static local whose initialization C++ makes thread-safe. The trailing arguments
// repeat the parameter names, in order, and are passed on unchanged.
#define TOOLKIT_FORWARD(lib, ret, name, params, ...)                                           \
    extern "C" ret name params {                                                              \
        static const auto fn = reinterpret_cast<decltype(&::name)>(lib().required_symbol(#name)); \
        return fn(__VA_ARGS__);                                                               \
    }
// GLFW entries state their own return type.
#define GLFW_FORWARD(ret, name, params, ...) TOOLKIT_FORWARD(glfw, ret, name, params, __VA_ARGS__)
// Every GL entry here returns void, so GL_FORWARD fixes that; glGetError returns a value and uses
// TOOLKIT_FORWARD directly.
#define GL_FORWARD(name, params, ...) TOOLKIT_FORWARD(gl, void, name, params, __VA_ARGS__)

// Opening the window starts here: a library that cannot be loaded is reported the way GLFW
// reports its own failures, through glfwGetError.
extern "C" int glfwInit(void) {
    // Unlike the plain forwarders, this checks the load first, so a library that is missing turns
    // into GLFW_FALSE, the value GLFW itself returns on a failed start.
    if (!glfw().load()) return GLFW_FALSE;
    // Reached only after a successful load; the static keeps the symbol lookup to the first such
    // call.
    static const auto fn = reinterpret_cast<decltype(&::glfwInit)>(glfw().required_symbol("glfwInit"));
    return fn();
}

// With the library unloaded there is no real glfwGetError to ask, so the loader's own error text
// is returned in GLFW's form.
extern "C" int glfwGetError(const char** description) {
    if (!glfw().load()) {
        // A null description pointer is skipped, as GLFW allows the caller to pass null.
        if (description) *description = glfw().error().c_str();
        // GLFW's code for a failure in the system beneath it, which is where a library that cannot
        // be loaded falls.
        return GLFW_PLATFORM_ERROR;
    }
    // Once the library is loaded, errors come from GLFW itself.
    static const auto fn = reinterpret_cast<decltype(&::glfwGetError)>(glfw().required_symbol("glfwGetError"));
    return fn(description);
}

// This may be called before glfwInit, so it loads the library itself; when that fails it returns
// nullptr, the value GLFW gives when no earlier callback was set, and the callback passed in is
// not installed.
extern "C" GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback) {
    if (!glfw().load()) return nullptr;
    // Looked up once, and only after a successful load.
    static const auto fn =
        reinterpret_cast<decltype(&::glfwSetErrorCallback)>(glfw().required_symbol("glfwSetErrorCallback"));
    return fn(callback);
}

// Each parameter list must match the GLFW header's declaration, because two extern "C" functions
// cannot share a name with different parameters, so a mismatch does not compile. The names after
// the list must be the parameters in their order.
GLFW_FORWARD(void, glfwTerminate, (void))
GLFW_FORWARD(void, glfwWindowHint, (int hint, int value), hint, value)
GLFW_FORWARD(GLFWwindow*, glfwCreateWindow, (int w, int h, const char* title, GLFWmonitor* m, GLFWwindow* share), w,
             h, title, m, share)
GLFW_FORWARD(void, glfwDestroyWindow, (GLFWwindow * w), w)
GLFW_FORWARD(int, glfwWindowShouldClose, (GLFWwindow * w), w)
GLFW_FORWARD(void, glfwSetWindowIcon, (GLFWwindow * w, int count, const GLFWimage* images), w, count, images)
GLFW_FORWARD(void, glfwGetWindowSize, (GLFWwindow * w, int* width, int* height), w, width, height)
GLFW_FORWARD(void, glfwGetFramebufferSize, (GLFWwindow * w, int* width, int* height), w, width, height)
GLFW_FORWARD(int, glfwGetWindowAttrib, (GLFWwindow * w, int attrib), w, attrib)
GLFW_FORWARD(GLFWwindowrefreshfun, glfwSetWindowRefreshCallback, (GLFWwindow * w, GLFWwindowrefreshfun cb), w, cb)
GLFW_FORWARD(GLFWwindowfocusfun, glfwSetWindowFocusCallback, (GLFWwindow * w, GLFWwindowfocusfun cb), w, cb)
GLFW_FORWARD(void, glfwPollEvents, (void))
GLFW_FORWARD(void, glfwWaitEvents, (void))
GLFW_FORWARD(void, glfwWaitEventsTimeout, (double timeout), timeout)
GLFW_FORWARD(void, glfwPostEmptyEvent, (void))
GLFW_FORWARD(int, glfwGetInputMode, (GLFWwindow * w, int mode), w, mode)
GLFW_FORWARD(void, glfwSetInputMode, (GLFWwindow * w, int mode, int value), w, mode, value)
GLFW_FORWARD(int, glfwGetMouseButton, (GLFWwindow * w, int button), w, button)
GLFW_FORWARD(void, glfwGetCursorPos, (GLFWwindow * w, double* x, double* y), w, x, y)
GLFW_FORWARD(void, glfwSetCursorPos, (GLFWwindow * w, double x, double y), w, x, y)
GLFW_FORWARD(GLFWcursor*, glfwCreateStandardCursor, (int shape), shape)
GLFW_FORWARD(void, glfwDestroyCursor, (GLFWcursor * c), c)
GLFW_FORWARD(void, glfwSetCursor, (GLFWwindow * w, GLFWcursor* c), w, c)
GLFW_FORWARD(GLFWkeyfun, glfwSetKeyCallback, (GLFWwindow * w, GLFWkeyfun cb), w, cb)
GLFW_FORWARD(GLFWcharfun, glfwSetCharCallback, (GLFWwindow * w, GLFWcharfun cb), w, cb)
GLFW_FORWARD(GLFWmousebuttonfun, glfwSetMouseButtonCallback, (GLFWwindow * w, GLFWmousebuttonfun cb), w, cb)
GLFW_FORWARD(GLFWcursorposfun, glfwSetCursorPosCallback, (GLFWwindow * w, GLFWcursorposfun cb), w, cb)
GLFW_FORWARD(GLFWcursorenterfun, glfwSetCursorEnterCallback, (GLFWwindow * w, GLFWcursorenterfun cb), w, cb)
GLFW_FORWARD(GLFWscrollfun, glfwSetScrollCallback, (GLFWwindow * w, GLFWscrollfun cb), w, cb)
GLFW_FORWARD(GLFWmonitorfun, glfwSetMonitorCallback, (GLFWmonitorfun cb), cb)
GLFW_FORWARD(GLFWmonitor*, glfwGetPrimaryMonitor, (void))
GLFW_FORWARD(const GLFWvidmode*, glfwGetVideoMode, (GLFWmonitor * m), m)
GLFW_FORWARD(const float*, glfwGetJoystickAxes, (int jid, int* count), jid, count)
GLFW_FORWARD(const unsigned char*, glfwGetJoystickButtons, (int jid, int* count), jid, count)
GLFW_FORWARD(void, glfwSetClipboardString, (GLFWwindow * w, const char* s), w, s)
GLFW_FORWARD(const char*, glfwGetClipboardString, (GLFWwindow * w), w)
GLFW_FORWARD(double, glfwGetTime, (void))
GLFW_FORWARD(void, glfwMakeContextCurrent, (GLFWwindow * w), w)
GLFW_FORWARD(void, glfwSwapBuffers, (GLFWwindow * w), w)
GLFW_FORWARD(void, glfwSwapInterval, (int interval), interval)
GLFW_FORWARD(GLFWglproc, glfwGetProcAddress, (const char* name), name)

TOOLKIT_FORWARD(gl, GLenum, glGetError, (void))
GL_FORWARD(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), r, g, b, a)
GL_FORWARD(glClear, (GLbitfield mask), mask)
GL_FORWARD(glEnable, (GLenum cap), cap)
GL_FORWARD(glDisable, (GLenum cap), cap)
GL_FORWARD(glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), x, y, w, h)
GL_FORWARD(glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), x, y, w, h)
GL_FORWARD(glGenTextures, (GLsizei n, GLuint* textures), n, textures)
GL_FORWARD(glDeleteTextures, (GLsizei n, const GLuint* textures), n, textures)
GL_FORWARD(glBindTexture, (GLenum target, GLuint texture), target, texture)
GL_FORWARD(glTexParameteri, (GLenum target, GLenum pname, GLint param), target, pname, param)
GL_FORWARD(glPixelStorei, (GLenum pname, GLint param), pname, param)
GL_FORWARD(glTexImage2D,
           (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
            GLenum type, const GLvoid* pixels),
           target, level, internal, w, h, border, format, type, pixels)
// The toolkit's fixed-function renderer (see renderer.hpp).
GL_FORWARD(glGetIntegerv, (GLenum pname, GLint* params), pname, params)
GL_FORWARD(glGetTexEnviv, (GLenum target, GLenum pname, GLint* params), target, pname, params)
GL_FORWARD(glTexEnvi, (GLenum target, GLenum pname, GLint param), target, pname, param)
GL_FORWARD(glBlendFunc, (GLenum sfactor, GLenum dfactor), sfactor, dfactor)
GL_FORWARD(glPolygonMode, (GLenum face, GLenum mode), face, mode)
GL_FORWARD(glShadeModel, (GLenum mode), mode)
GL_FORWARD(glPushAttrib, (GLbitfield mask), mask)
GL_FORWARD(glPopAttrib, (void))
GL_FORWARD(glMatrixMode, (GLenum mode), mode)
GL_FORWARD(glPushMatrix, (void))
GL_FORWARD(glPopMatrix, (void))
GL_FORWARD(glLoadIdentity, (void))
GL_FORWARD(glOrtho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), l, r, b, t, n, f)
GL_FORWARD(glEnableClientState, (GLenum array), array)
GL_FORWARD(glDisableClientState, (GLenum array), array)
GL_FORWARD(glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), size, type, stride, ptr)
GL_FORWARD(glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), size, type, stride, ptr)
GL_FORWARD(glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr), size, type, stride, ptr)
GL_FORWARD(glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices), mode, count, type, indices)
GL_FORWARD(glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), r, g, b, a)
