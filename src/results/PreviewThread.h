#pragma once
// The thread a page reads its previews on: one read at a time, and one request waiting;
// a newer request replaces the waiting one and makes a running read stale, so a person
// moving through a list never waits for the previews of the rows they passed.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "results/FilePreview.h"

namespace kelvara {

class PreviewThread {
public:
    // Reads one preview on the thread. stale() turns true once the request is replaced or
    // the thread stops; a read that sees it returns nothing.
    using Read = std::function<std::optional<Preview>(const std::function<bool()>& stale)>;

    // deliver runs on the thread with each preview read (and not stale): the page posts it
    // to its UI thread, which checks its generation once more.
    explicit PreviewThread(std::function<void(Preview)> deliver);
    ~PreviewThread();
    PreviewThread(const PreviewThread&) = delete;
    PreviewThread& operator=(const PreviewThread&) = delete;

    // A new generation: whatever waits or runs is stale from now on (UI thread).
    std::uint64_t bump() { return ++generation_; }
    std::uint64_t generation() const { return generation_.load(); }
    // Queues read for generation (from bump()); starts the thread at the first request.
    // Ignored once stopped.
    void request(std::uint64_t generation, Read read);
    // True while a request waits or a read runs.
    bool busy() const;
    bool stopped() const { return shutdown_.load(); }
    // Ends and joins the thread; later requests are ignored.
    void stop();
    // Until no request waits and no read runs (or the thread stopped).
    void waitIdle();

private:
    struct Request {
        std::uint64_t generation = 0;
        Read read;
    };
    void loop();
    bool stale(std::uint64_t generation) const { return shutdown_.load() || generation != generation_.load(); }

    std::function<void(Preview)> deliver_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Request> pending_;
    bool running_ = false;
    std::atomic<bool> shutdown_{false};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace kelvara
