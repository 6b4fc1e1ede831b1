/*
 * Starts detached threads and turns the system_error thrown for a refused start into a false
 * result.
 */
#include "platform/threads.hpp"

#include <system_error>
#include <thread>

namespace brenvik {

bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Uses the error code with which a refused thread is reported.
std::string thread_refused_text() { return std::make_error_code(std::errc::resource_unavailable_try_again).message(); }

}  // namespace brenvik
