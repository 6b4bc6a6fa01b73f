/*
 * Runs preview reads one at a time on a thread started by the first request. request() stores a
 * single pending request under the mutex and wakes loop(), which takes it, marks itself running
 * and calls the read with a staleness test. A read is stale once generation_ has moved past its
 * generation or stop() has run: a stale request is skipped before reading, and a stale result is
 * dropped instead of delivered. busy() and waitIdle() watch pending_ and running_ through the same
 * mutex and condition variable.
 */
#include "results/PreviewThread.h"

#include <utility>

namespace kelvara {

PreviewThread::PreviewThread(std::function<void(Preview)> deliver) : deliver_(std::move(deliver)) {}

PreviewThread::~PreviewThread() { stop(); }

void PreviewThread::request(std::uint64_t generation, Read read) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_.load()) return;
        // A second request made before the loop takes the first overwrites it, so at most one
        // request ever waits.
        pending_ = Request{generation, std::move(read)};
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    cv_.notify_all();
}

bool PreviewThread::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.has_value() || running_;
}

void PreviewThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        pending_.reset();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreviewThread::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return shutdown_.load() || (!pending_.has_value() && !running_); });
}

void PreviewThread::loop() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Cleared and announced on every pass, so waitIdle() wakes as soon as the previous
            // read has finished.
            running_ = false;
            cv_.notify_all();
            cv_.wait(lock, [this] { return shutdown_.load() || pending_.has_value(); });
            if (shutdown_.load()) return;
            request = std::move(*pending_);
            pending_.reset();
            running_ = true;
        }
        const std::uint64_t generation = request.generation;
        // Checked before reading as well, so a request that went stale while it waited costs no
        // read at all.
        if (stale(generation)) continue;
        std::optional<Preview> result = request.read([this, generation] { return stale(generation); });
        if (result && !stale(generation)) deliver_(std::move(*result));
    }
}

}  // namespace kelvara
