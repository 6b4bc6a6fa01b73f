#pragma once
// Reads a source window by window, one window ahead of the caller, on a thread of its own:
// while the caller tests window n, window n + 1 is read. A bulk pass over a disk then
// costs the larger of reading and testing, not their sum.
//
// The caller asks for windows in any order. The window read ahead is the one behind the
// last one asked for; when the caller jumps elsewhere, its window is read there and then,
// and reading ahead goes on from it. Reads go through the caller's reader, so every byte
// not delivered is zero, as with any read.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device/ReadSource.h"

namespace kelvara {

class ReadAhead {
public:
    using Reader = std::function<ReadResult(std::uint64_t offset, void* buffer, std::uint64_t count)>;

    // windowBytes: the most one call asks for. The reader must be safe to call from the
    // read-ahead thread while the caller reads through it too (positional reads are).
    ReadAhead(Reader reader, std::uint64_t windowBytes);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    static constexpr std::uint64_t kNoWindow = ~std::uint64_t(0);

    // The count bytes at offset (count <= windowBytes), valid and writable until the next
    // call; result says what the read delivered (a read that delivered nothing leaves
    // zeros, whatever the reader did). Then reads count bytes at next ahead: by default the
    // bytes behind these; kNoWindow when the caller knows it will not want them.
    std::uint8_t* read(std::uint64_t offset, std::uint64_t count, ReadResult& result, std::uint64_t next);
    std::uint8_t* read(std::uint64_t offset, std::uint64_t count, ReadResult& result) {
        return read(offset, count, result, offset + count);
    }

    // Whether the last read was served from the window read ahead (for tests).
    bool lastWasReadAhead() const { return lastWasAhead_; }

private:
    void run();
    void waitIdle(std::unique_lock<std::mutex>& lock);

    Reader reader_;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> ahead_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // The request for ahead_, guarded by mutex_.
    std::uint64_t aheadOffset_ = 0;
    std::uint64_t aheadCount_ = 0;
    ReadResult aheadResult_;
    bool aheadWanted_ = false;  // a request waits for the thread
    bool aheadBusy_ = false;    // the thread is reading into ahead_
    bool aheadReady_ = false;   // ahead_ holds the request's bytes
    bool quit_ = false;
    bool lastWasAhead_ = false;
    std::thread thread_;
};

}  // namespace kelvara
