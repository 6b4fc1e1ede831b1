#pragma once
// Shared libraries bound on first use instead of at start-up. Every console command is a fresh
// process (the window runs one per task), and libraries like libcurl or the GL stack each pull
// in dozens of others that a command such as `devices` never needs.
#include <string>

namespace brenvik {

class LazyLibrary {
public:
    // `soname` is the versioned file name, e.g. "libcurl.so.4".
    explicit LazyLibrary(const char* soname) : soname_(soname) {}

    // Loads the library once; false (with error()) when it cannot be loaded.
    bool load();
    const std::string& error();

    // The entry point, or nullptr when the library or the name is missing.
    void* symbol(const char* name);

    // For entry points that the program cannot run without once the library loaded: a missing
    // one ends the program with a message naming it.
    void* required_symbol(const char* name);

private:
    const char* soname_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string error_;
};

}  // namespace brenvik
