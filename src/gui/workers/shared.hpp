#pragma once
// A value behind its own lock, shared by the window and its workers.
#include <cstdint>
#include <memory>
#include <mutex>

namespace brenvik::gui {

template <typename T>
struct Shared {
    std::mutex mutex;
    T value{};
    // Counts replacements of the value by writers that keep it (the catalogue), so that a reader
    // can tell a new value without comparing it.
    std::uint64_t version = 0;
};
template <typename T>
using SharedHandle = std::shared_ptr<Shared<T>>;

}  // namespace brenvik::gui
