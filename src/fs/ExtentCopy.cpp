/*
 * Copies a file's extents from the volume into the sink while keeping one position in the file.
 * copyExtents walks the map in order and fills any gap before an extent as a hole. It cuts away
 * any part of an extent that lies before the position and passes the rest to Copier by kind. When
 * the map ends before the file's size, it pads to that size. Copier clamps every piece to the
 * file's size and, once the sink fails, clamps every piece to zero, so more() turns false and the
 * copy ends.
 */
#include "fs/ExtentCopy.h"

#include <algorithm>
#include <vector>

namespace kelvara {

namespace {

// The buffer is never smaller than this, whatever windowBytes says.
constexpr std::uint64_t kMinWindow = 1u << 20;

class Copier {
public:
    Copier(const VolumeView& view, const ExtentCopyOptions& options, ByteSink& sink)
        : view_(view), options_(options), sink_(sink) {
        result_.found = true;
    }

    bool more() const { return !result_.sinkFailed && pos_ < options_.size; }
    std::uint64_t position() const { return pos_; }

    void hole(std::uint64_t n) {
        n = clamp(n);
        // A hole of zero bytes makes no sink call.
        if (n && !sink_.skipZeros(n)) return failSink();
        advance(n);
    }
    void unreadable(std::uint64_t n, const std::string& message) {
        n = clamp(n);
        if (n == 0) return;
        problem(message);
        // The sink gets real zeros here, unlike a hole, and the first problem's message is kept.
        if (!sink_.writeZeros(n)) return failSink();
        advance(n);
    }
    void data(std::uint64_t physical, std::uint64_t n) {
        n = clamp(n);
        if (n == 0) return;
        // Covers physical + n wrapping past 2^64: copyExtents passes UINT64_MAX for a start that
        // wrapped, so every byte of such an extent lands here as zeros.
        if (physical > UINT64_MAX - n) {
            // No byte of the volume lies there.
            problem(options_.readFailedMessage);
            if (!sink_.writeZeros(n)) return failSink();
            advance(n);
            return;
        }
        if (buffer_.empty()) {
            const std::uint64_t window = std::max(options_.windowBytes, kMinWindow);
            // The buffer is sized once, on the first data extent: with a 4 MiB window and a 300
            // KiB file it holds 300 KiB, never more than the file.
            buffer_.resize(static_cast<std::size_t>(std::min(window, options_.size)));
        }
        // Each pass reads at most one buffer, so a 10 MiB extent with a 4 MiB buffer takes reads
        // of 4, 4 and 2 MiB.
        for (std::uint64_t done = 0; done < n && more();) {
            const std::uint64_t want = std::min<std::uint64_t>(buffer_.size(), n - done);
            // Whatever the read did not deliver is zeros in the buffer, in its place.
            if (!view_.readAt(physical + done, buffer_.data(), want).complete()) problem(options_.readFailedMessage);
            if (!sink_.write(buffer_.data(), static_cast<std::size_t>(want))) return failSink();
            advance(want);
            done += want;
        }
    }

    ReadEntryResult finish() {
        // found stays true from the constructor; complete also needs that no read or unreadable
        // part was met.
        result_.complete = complete_ && !result_.sinkFailed;
        return result_;
    }

private:
    // Once the sink has failed every later piece shrinks to 0, and no piece runs past
    // options_.size.
    std::uint64_t clamp(std::uint64_t n) const { return result_.sinkFailed ? 0 : std::min(n, options_.size - pos_); }
    void advance(std::uint64_t n) {
        pos_ += n;
        result_.bytes += n;
    }
    void failSink() { result_.sinkFailed = true; }
    void problem(const std::string& message) {
        complete_ = false;
        if (result_.message.empty()) result_.message = message;
    }

    const VolumeView& view_;
    const ExtentCopyOptions& options_;
    ByteSink& sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t pos_ = 0;
    bool complete_ = true;
    ReadEntryResult result_;
};

}  // namespace

ReadEntryResult copyExtents(const VolumeView& view, const ExtentMap& map, const ExtentCopyOptions& options, ByteSink& sink) {
    Copier copy(view, options, sink);
    for (const Extent& e : map.extents()) {
        if (!copy.more()) break;
        // The end saturates at UINT64_MAX instead of wrapping.
        const std::uint64_t end = e.length > UINT64_MAX - e.logical ? UINT64_MAX : e.logical + e.length;
        if (end <= copy.position()) continue;  // all of it was copied already
        if (e.logical > copy.position()) copy.hole(e.logical - copy.position());
        if (!copy.more()) break;
        // With [0,100) copied and an extent covering logical [50,150), position is 100, skip is 50
        // and n is 50; the read starts 50 bytes into the extent's physical run.
        const std::uint64_t skip = copy.position() - e.logical;  // overlap with what came before
        const std::uint64_t n = end - copy.position();
        switch (e.kind) {
        case ExtentKind::Data: copy.data(e.physical + skip < e.physical ? UINT64_MAX : e.physical + skip, n); break;
        case ExtentKind::Hole: copy.hole(n); break;
        case ExtentKind::Unreadable: copy.unreadable(n, options.unreadableMessage); break;
        }
    }
    if (copy.more()) {
        // Bytes the map never reached are either a hole or unreadable, as options.tail says.
        const std::uint64_t rest = options.size - copy.position();
        if (options.tail == ExtentKind::Hole)
            copy.hole(rest);
        else
            copy.unreadable(rest, options.tailMessage.empty() ? options.unreadableMessage : options.tailMessage);
    }
    return copy.finish();
}

}  // namespace kelvara
