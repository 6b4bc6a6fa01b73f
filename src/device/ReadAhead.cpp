/*
 * Runs one worker thread that fills ahead_ while the caller uses current_. read takes the ahead
 * buffer by swap when the window matches and otherwise reads itself, and the flags under mutex_
 * make sure no buffer is swapped or reused while the worker reads into it.
 */
#include "device/ReadAhead.h"

#include <cstring>
#include <utility>

namespace kelvara {

ReadAhead::ReadAhead(Reader reader, std::uint64_t windowBytes)
    : reader_(std::move(reader)), current_(windowBytes), ahead_(windowBytes), thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ReadAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || aheadWanted_; });
        if (quit_) return;
        aheadWanted_ = false;
        aheadBusy_ = true;
        const std::uint64_t offset = aheadOffset_;
        const std::uint64_t count = aheadCount_;
        // The lock is dropped during the read so the caller can take it and queue or check
        // requests meanwhile.
        lock.unlock();
        const ReadResult r = reader_(offset, ahead_.data(), count);
        lock.lock();
        aheadResult_ = r;
        aheadBusy_ = false;
        aheadReady_ = true;
        cv_.notify_all();
    }
}

void ReadAhead::waitIdle(std::unique_lock<std::mutex>& lock) {
    cv_.wait(lock, [this] { return !aheadWanted_ && !aheadBusy_; });
}

std::uint8_t* ReadAhead::read(std::uint64_t offset, std::uint64_t count, ReadResult& result, std::uint64_t next) {
    if (count > current_.size()) count = current_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    // A request for other bytes that the thread has not taken up yet is dropped; a read in
    // flight ends first (it is never cancelled, and no buffer changes hands under it).
    if (aheadWanted_ && (aheadOffset_ != offset || aheadCount_ != count)) aheadWanted_ = false;
    waitIdle(lock);
    // For example, read(0, 64K) reads at once and queues 64K; a following read(64K, 64K) finds
    // that window ready and swaps it in without reading.
    lastWasAhead_ = aheadReady_ && aheadOffset_ == offset && aheadCount_ == count;
    aheadReady_ = false;
    if (lastWasAhead_) {
        std::swap(current_, ahead_);
        result = aheadResult_;
    } else {
        lock.unlock();
        result = reader_(offset, current_.data(), count);
        lock.lock();
    }
    // Zeroing here overrides whatever a reader leaves in the buffer when it delivers nothing.
    if (result.delivered == 0) std::memset(current_.data(), 0, count);
    if (next != kNoWindow) {
        aheadOffset_ = next;
        aheadCount_ = count;
        aheadWanted_ = true;
    }
    lock.unlock();
    cv_.notify_all();
    return current_.data();
}

}  // namespace kelvara
