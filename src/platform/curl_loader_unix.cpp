// libcurl is bound when the first transfer starts, not when the program starts (see
// lazy_library.hpp). These definitions stand in for the library's entry points and forward to it.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy_library.hpp"

namespace {

brenvik::LazyLibrary& curl() {
    static brenvik::LazyLibrary lib("libcurl.so.4");
    return lib;
}

template <class F>
F entry(const char* name) {
    return reinterpret_cast<F>(curl().symbol(name));
}

// Every option and information value is one machine word (long, pointer, curl_off_t or function
// pointer), which the LP64 calling conventions pass alike.
void* one_word(va_list ap) { return va_arg(ap, void*); }

}  // namespace

// Forwards one entry point; `fail` is what the call gives when libcurl cannot be loaded.
#define CURL_FORWARD(ret, name, params, fail, ...)                                 \
    extern "C" ret name params {                                                  \
        static const auto fn = entry<decltype(&::name)>(#name);                   \
        if (!fn) return fail;                                                     \
        return fn(__VA_ARGS__);                                                   \
    }

CURL_FORWARD(CURLcode, curl_global_init, (long flags), CURLE_FAILED_INIT, flags)
CURL_FORWARD(CURL*, curl_easy_init, (), nullptr)
CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * h), CURLE_FAILED_INIT, h)
CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode c), curl().error().c_str(), c)
CURL_FORWARD(CURLM*, curl_multi_init, (), nullptr)
CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* e), CURLM_INTERNAL_ERROR, m, e)
CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* e), CURLM_INTERNAL_ERROR, m, e)
CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * m, int* running), CURLM_INTERNAL_ERROR, m, running)
CURL_FORWARD(CURLMcode, curl_multi_poll, (CURLM * m, struct curl_waitfd* extra, unsigned int n, int ms, int* ret),
             CURLM_INTERNAL_ERROR, m, extra, n, ms, ret)
CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), nullptr, m, left)
CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * m), CURLM_INTERNAL_ERROR, m)
CURL_FORWARD(const char*, curl_multi_strerror, (CURLMcode c), curl().error().c_str(), c)
CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * l, const char* s), nullptr, l, s)

extern "C" void curl_easy_cleanup(CURL* h) {
    static const auto fn = entry<decltype(&::curl_easy_cleanup)>("curl_easy_cleanup");
    if (fn) fn(h);
}

extern "C" void curl_slist_free_all(struct curl_slist* l) {
    static const auto fn = entry<decltype(&::curl_slist_free_all)>("curl_slist_free_all");
    if (fn) fn(l);
}

extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    void* value = one_word(ap);
    va_end(ap);
    static const auto fn = entry<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
    return fn ? fn(h, option, value) : CURLE_FAILED_INIT;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void* out = one_word(ap);
    va_end(ap);
    static const auto fn = entry<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    return fn ? fn(h, info, out) : CURLE_FAILED_INIT;
}
