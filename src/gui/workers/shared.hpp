#pragma once
// A value behind its own lock, shared by the window and its workers.
#include <memory>
#include <mutex>

namespace brenvik::gui {

template <typename T>
struct Shared {
    std::mutex mutex;
    T value{};
};
template <typename T>
using SharedHandle = std::shared_ptr<Shared<T>>;

}  // namespace brenvik::gui
