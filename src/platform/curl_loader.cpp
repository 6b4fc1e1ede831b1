// libcurl is loaded when the first transfer starts, not when the program starts: with its thirty
// dependent libraries it would otherwise cost every console command several times its own run
// time. These definitions stand in for the library's entry points and forward to it.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

// Holds the loaded library and one pointer per forwarded entry point; the extern "C" functions
// below reach it only through curl().
struct CurlLibrary {
    // The dlopen handle; null when loading failed.
    void* handle = nullptr;
    // The text of a failed load, empty on success; the two strerror forwards return it when
    // nothing is bound.
    std::string error;

    // After curl() has run, these are either all bound or all null, so one null pointer means the
    // library is unusable.
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    const char* (*multi_strerror)(CURLMcode) = nullptr;
    struct curl_slist* (*slist_append)(struct curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(struct curl_slist*) = nullptr;
};

template <class F>
bool bind(void* handle, const char* name, F& out) {
    // dlsym on this handle searches libcurl and its dependencies, so it finds the real entry
    // points and not the forwards of the same names defined below.
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

const CurlLibrary& curl() {
    static CurlLibrary lib;
    static std::once_flag once;
    // Loading runs only once, even when threads call in at the same time; a failure is kept, never
    // retried, and every later call sees it.
    std::call_once(once, [] {
        // RTLD_NOW resolves all of libcurl's symbols at load time, so a library that cannot be
        // linked fails here and not in the middle of a transfer.
        lib.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            const char* e = dlerror();
            lib.error = e ? e : "libcurl.so.4 cannot be loaded";
            return;
        }
        // The && chain stops at the first missing name, so dlerror below describes that name.
        bool ok = bind(lib.handle, "curl_global_init", lib.global_init) &&
                  bind(lib.handle, "curl_easy_init", lib.easy_init) &&
                  bind(lib.handle, "curl_easy_setopt", lib.easy_setopt) &&
                  bind(lib.handle, "curl_easy_perform", lib.easy_perform) &&
                  bind(lib.handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                  bind(lib.handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                  bind(lib.handle, "curl_easy_strerror", lib.easy_strerror) &&
                  bind(lib.handle, "curl_multi_init", lib.multi_init) &&
                  bind(lib.handle, "curl_multi_add_handle", lib.multi_add_handle) &&
                  bind(lib.handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
                  bind(lib.handle, "curl_multi_perform", lib.multi_perform) &&
                  bind(lib.handle, "curl_multi_poll", lib.multi_poll) &&
                  bind(lib.handle, "curl_multi_info_read", lib.multi_info_read) &&
                  bind(lib.handle, "curl_multi_cleanup", lib.multi_cleanup) &&
                  bind(lib.handle, "curl_multi_strerror", lib.multi_strerror) &&
                  bind(lib.handle, "curl_slist_append", lib.slist_append) &&
                  bind(lib.handle, "curl_slist_free_all", lib.slist_free_all);
        if (!ok) {
            const char* e = dlerror();
            lib.error = e ? e : "libcurl.so.4 lacks a needed function";
            dlclose(lib.handle);
            // The reset clears the handle and every pointer bound so far, which keeps the
            // all-or-nothing rule; the error text is set again because the reset also cleared it.
            lib = CurlLibrary{};
            lib.error = e ? e : "libcurl.so.4 lacks a needed function";
        }
    });
    // Callers read the static only after call_once, which orders the loader's writes before those
    // reads.
    return lib;
}

// Every option and information value is one machine word (long, pointer, curl_off_t or function
// pointer), which the LP64 calling conventions pass alike.
void* one_word(va_list ap) { return va_arg(ap, void*); }

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const auto& c = curl();
    // Each forward follows this pattern: with nothing bound it returns its own failure value (here
    // CURLE_FAILED_INIT) without touching its arguments.
    return c.global_init ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const auto& c = curl();
    // Without the library no easy handle is ever made, so the cleanup forwards below have nothing
    // to free in that case.
    return c.easy_init ? c.easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    // Exactly one value is taken, and it is passed to the real function as its own single variadic
    // argument.
    void* value = one_word(ap);
    va_end(ap);
    const auto& c = curl();
    return c.easy_setopt ? c.easy_setopt(handle, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto& c = curl();
    return c.easy_perform ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    const auto& c = curl();
    if (c.easy_cleanup) c.easy_cleanup(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    // The pointer the caller wants the information written into, forwarded unchanged.
    void* out = one_word(ap);
    va_end(ap);
    const auto& c = curl();
    return c.easy_getinfo ? c.easy_getinfo(handle, info, out) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    const auto& c = curl();
    // With no library, every code's text is the load error, so a failed transfer reports why
    // libcurl is missing; the string lives in the static, so the pointer stays valid.
    return c.easy_strerror ? c.easy_strerror(code) : c.error.c_str();
}

CURLM* curl_multi_init() {
    const auto& c = curl();
    return c.multi_init ? c.multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    const auto& c = curl();
    return c.multi_add_handle ? c.multi_add_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    const auto& c = curl();
    return c.multi_remove_handle ? c.multi_remove_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto& c = curl();
    return c.multi_perform ? c.multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms, int* ret) {
    const auto& c = curl();
    return c.multi_poll ? c.multi_poll(multi, extra, count, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const auto& c = curl();
    // A null return also means no messages are waiting, so a caller's read loop simply ends when
    // nothing is bound.
    return c.multi_info_read ? c.multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto& c = curl();
    return c.multi_cleanup ? c.multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
    const auto& c = curl();
    return c.multi_strerror ? c.multi_strerror(code) : c.error.c_str();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const auto& c = curl();
    return c.slist_append ? c.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    const auto& c = curl();
    if (c.slist_free_all) c.slist_free_all(list);
}

}  // extern "C"
