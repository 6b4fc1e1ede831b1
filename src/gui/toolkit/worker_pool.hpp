#pragma once
// A small fixed set of worker threads behind a queue, for the window's fetches (pictures, device
// information): however many requests come, no more threads than that run, and a thread that the
// system refuses to start ends the request instead of the program.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/threads.hpp"

namespace brenvik::gui {

class WorkerPool {
public:
    using Starter = ThreadStarter;

    explicit WorkerPool(std::size_t workers, Starter start = start_detached_thread);

    // Queues the job for the next free worker, starting one when fewer than the pool's number run.
    // False, with nothing queued, when no worker runs and none could be started.
    bool submit(std::function<void()> job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        std::size_t idle = 0;
    };
    static void work(const std::shared_ptr<Queue>& queue);

    // Workers are detached and never joined (the window's workers end with the program): they
    // hold the queue, not the pool.
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::size_t limit_;
    std::size_t started_ = 0;
    Starter start_;
};

}  // namespace brenvik::gui
