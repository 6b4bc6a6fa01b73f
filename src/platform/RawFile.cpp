/*
 * Opens a source read-only, learns its byte size, and reads it by absolute position while stepping
 * over areas the device cannot deliver. open takes the size from BLKGETSIZE64 for a block device,
 * from the stat length for a regular file, and from a seek to the end otherwise. close resets the
 * descriptor, size and kind, so a closed object reports size 0. readAt and nextData pass explicit
 * offsets to pread and lseek, so neither depends on where the other left the descriptor.
 */
#include "platform/RawFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvara::platform {

RawFile::~RawFile() { close(); }

RawFile::RawFile(RawFile&& other) noexcept { *this = std::move(other); }

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        close();
        // exchange leaves other without a descriptor, so its destructor does not close the one now
        // owned here.
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        blockDevice_ = other.blockDevice_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool RawFile::open(const std::string& path) {
    // Reopening first drops any descriptor this object already held.
    close();
    error_.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = "is a directory";
        ::close(fd);
        return false;
    }
    blockDevice_ = S_ISBLK(st.st_mode);
    size_ = 0;
    if (blockDevice_) {
        std::uint64_t bytes = 0;
        // When the ioctl fails, the size stays 0, meaning unknown.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    } else if (S_ISREG(st.st_mode)) {
        size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
        // Other kinds, such as character devices, report their end through the seek; 0 or an error
        // leaves the size unknown. Moving the descriptor offset does no harm because reads go by
        // position.
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end > 0) size_ = static_cast<std::uint64_t>(end);
    }
    fd_ = fd;
    return true;
}

void RawFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    blockDevice_ = false;
}

std::uint64_t RawFile::nextData(std::uint64_t offset) const {
    // Block devices are not asked about holes, and at or past the end there is nothing to find.
    if (fd_ < 0 || blockDevice_ || offset >= size_) return offset;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) return std::max<std::uint64_t>(offset, static_cast<std::uint64_t>(at));
    // ENXIO means only a hole lies after offset, so the next data is at the end. Other errors
    // return offset, so the caller reads from there.
    return errno == ENXIO ? size_ : offset;
}

std::size_t RawFile::readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* unreadable) const {
    if (unreadable) *unreadable = 0;
    if (fd_ < 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    std::size_t bad = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte read means nothing lies at this position, so the result is shorter than
        // count.
        if (n == 0) break;  // end of the object
        if (errno == EINTR) continue;
        // A bad area: step over it one 512-byte sector at a time so that what lies
        // behind it still arrives, and zero what cannot be read.
        if (offset + done >= size_ && size_ != 0) break;
        // The step reaches the next 512-byte boundary, so later steps stay aligned: at offset 1000
        // it is 512 - 488 = 24 bytes. It never exceeds what is left of the request.
        std::size_t step = std::min<std::size_t>(512 - ((offset + done) % 512), count - done);
        ssize_t m = ::pread(fd_, out + done, step, static_cast<off_t>(offset + done));
        if (m > 0) {
            done += static_cast<std::size_t>(m);
            continue;
        }
        if (m == 0) break;
        // An unreadable stretch is delivered as zeros and counted, and the next pass tries a
        // full-length read again from the following boundary.
        std::memset(out + done, 0, step);
        done += step;
        bad += step;
    }
    if (unreadable) *unreadable = bad;
    return done;
}

}  // namespace kelvara::platform
