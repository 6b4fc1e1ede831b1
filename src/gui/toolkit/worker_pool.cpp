/*
 * Jobs queue in a shared deque; submit starts another detached worker only while fewer workers
 * wait than jobs are queued and fewer than the limit have started, then wakes one worker, which
 * takes jobs in order forever.
 */
#include "gui/toolkit/worker_pool.hpp"

namespace brenvik::gui {

WorkerPool::WorkerPool(std::size_t workers, Starter start) : limit_(workers), start_(std::move(start)) {}

void WorkerPool::work(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            ++queue->idle;
            queue->ready.wait(lock, [&] { return !queue->jobs.empty(); });
            --queue->idle;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // Runs outside the lock, so other workers and submit go on meanwhile.
        job();
    }
}

bool WorkerPool::submit(std::function<void()> job) {
    bool need_worker;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        need_worker = queue_->idle < queue_->jobs.size() && started_ < limit_;
    }
    if (need_worker) {
        const bool started = start_([queue = queue_] { work(queue); });
        std::lock_guard lock(queue_->mutex);
        // A failed start with workers already running leaves the job queued for them.
        if (started) {
            ++started_;
        } else if (started_ == 0) {
            queue_->jobs.pop_back();  // no worker exists to have taken it
            return false;
        }
    }
    queue_->ready.notify_one();
    return true;
}

}  // namespace brenvik::gui
