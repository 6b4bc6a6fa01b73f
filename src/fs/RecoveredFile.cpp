/*
 * Wraps a platform::OutputFile as a ByteSink for one extraction. create resets the counters and
 * makes the name safe. write and skipZeros count bytes and record failures. finish closes the file
 * and turns the counters into an ExtractResult. extractToFolder chains create, the parser's
 * readEntry and finish.
 */
#include "fs/RecoveredFile.h"

#include <algorithm>
#include <vector>

#include "common/SafeName.h"

namespace kelvara {

bool RecoveredFile::create(const std::string& folder, const std::string& name) {
    written_ = 0;
    writeFailed_ = false;
    return file_.create(folder, makeSafeName(name));
}

bool RecoveredFile::write(const void* data, std::size_t count) {
    if (!file_.write(data, count)) {
        writeFailed_ = true;
        return false;
    }
    written_ += count;
    return true;
}

bool RecoveredFile::writeZeros(std::uint64_t count) { return ByteSink::writeZeros(count); }

bool RecoveredFile::skipZeros(std::uint64_t count) {
    // Runs under 65536 bytes are written as real zeros, and only longer runs become a skipped
    // hole; for example 4096 bytes are written.
    if (count < (1 << 16)) return writeZeros(count);
    if (!file_.skip(count)) {
        // A failed skip on a file that is not open returns false without setting writeFailed_.
        if (!file_.isOpen()) return false;
        writeFailed_ = true;
        return false;
    }
    written_ += count;
    return true;
}

ExtractResult RecoveredFile::finish(const EntryTimesUtc& times, bool complete, const std::string& message) {
    ExtractResult r;
    r.path = file_.path();
    r.created = !r.path.empty();
    const bool closed = file_.close();
    r.bytesWritten = written_;
    // The result is complete only when the reader says so, the close succeeded and no write
    // failed.
    r.complete = complete && closed && !writeFailed_;
    r.message = message;
    // A failed write or close replaces the reader's message with the output error.
    if (!closed || writeFailed_) r.message = "cannot write " + r.path + ": " + file_.error();
    // Times are set whenever a file was made, even when it is incomplete.
    if (r.created) platform::setFileTimes(r.path, times.created, times.accessed, times.modified);
    return r;
}

ExtractResult extractToFolder(VolumeParser& parser, EntryRef ref, const std::string& folder, const std::string& name,
                              const std::string& cannotCreate) {
    RecoveredFile out;
    if (!out.create(folder, name)) {
        ExtractResult failed;
        failed.message = cannotCreate + out.error();
        return failed;
    }
    const ReadEntryResult r = parser.readEntry(ref, out);
    return out.finish(parser.times(ref), r.complete, r.message);
}

}  // namespace kelvara
