/*
 * Binds LazyLibrary to dlopen and dlsym. load() opens the library once, under a lock, and keeps
 * dlerror's text; symbol, required_symbol and error all go through load().
 */
#include "platform/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace brenvik {

namespace {
// One lock shared by every LazyLibrary, so concurrent first uses open each library only once.
std::mutex load_mutex;
}

bool LazyLibrary::load() {
    std::lock_guard lock(load_mutex);
    if (!tried_) {
        tried_ = true;
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = dlerror();
            // dlerror can return null, in which case the library's name stands in as the message.
            error_ = e ? e : std::string(soname_) + ": cannot be loaded";
        }
    }
    return handle_ != nullptr;
}

const std::string& LazyLibrary::error() {
    load();
    return error_;
}

void* LazyLibrary::symbol(const char* name) {
    if (!load()) return nullptr;
    return dlsym(handle_, name);
}

void* LazyLibrary::required_symbol(const char* name) {
    void* fn = symbol(name);
    if (!fn) {
        // The message names the missing entry point when the library loaded, and the load error
        // otherwise.
        std::fprintf(stderr, "Lỗi: %s: %s\n", soname_, handle_ ? (std::string("no ") + name).c_str() : error_.c_str());
        std::exit(1);
    }
    return fn;
}

}  // namespace brenvik
