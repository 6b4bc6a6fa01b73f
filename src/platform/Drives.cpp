/*
 * Lists what the machine can be recovered from by reading the kernel's sysfs block folder and a
 * mounts table. enumeratePhysicalDrives walks sysRoot/block, drops partitions, ram devices and
 * loop devices without a backing file, and fills each PhysicalDrive from the one-line files there;
 * details and listText turn a drive into the text a list shows. enumerateMountedVolumes splits
 * each table line into fields, keeps /dev/ devices, decodes octal escapes and asks statvfs for the
 * total size. A file that cannot be read gives empty text, so the field it feeds keeps its
 * default.
 */
#include "platform/Drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvara::platform {
namespace {

// Only the first line is read; a file that cannot be opened gives an empty string, which callers
// treat as unknown.
std::string readLine(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Mount tables escape blanks and a few other bytes as \ooo.
std::string unescapeMountField(const std::string& s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::string PhysicalDrive::details() const {
    std::string out;
    char size[64] = {};
    // Sizes use binary units: 16000000000 bytes is 16e9 / 2^30 = 14.90 GB. Below 1 MiB the exact
    // count is shown, and 0 leaves the size empty so only the flags appear.
    if (sizeBytes >= (1ull << 30))
        std::snprintf(size, sizeof size, "%.2f GB", double(sizeBytes) / double(1ull << 30));
    else if (sizeBytes >= (1ull << 20))
        std::snprintf(size, sizeof size, "%.2f MB", double(sizeBytes) / double(1ull << 20));
    else if (sizeBytes > 0)
        std::snprintf(size, sizeof size, "%llu Bytes", static_cast<unsigned long long>(sizeBytes));
    out = size;
    // A null entry stands for a flag that is off; the comma goes only between parts that are
    // present.
    for (const char* flag : {removable ? "removable" : nullptr, readOnly ? "read-only" : nullptr}) {
        if (!flag) continue;
        if (!out.empty()) out += ", ";
        out += flag;
    }
    return out;
}

std::string PhysicalDrive::listText() const {
    const std::string more = details();
    return more.empty() ? label() : label() + " (" + more + ")";
}

std::vector<PhysicalDrive> enumeratePhysicalDrives(const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::vector<PhysicalDrive> drives;
    std::error_code ec;
    fs::path blockDir = fs::path(sysRoot) / "block";
    std::vector<std::string> names;
    // With ec, a missing block folder ends the loop without throwing and yields no drives. The
    // names are sorted because directory order is unspecified.
    for (const auto& entry : fs::directory_iterator(blockDir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        fs::path dir = blockDir / name;
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        // A loop device with an empty or missing backing_file has nothing attached.
        if (name.rfind("loop", 0) == 0 && rstrip(readLine(dir / "loop" / "backing_file")).empty()) continue;
        if (fs::exists(dir / "partition", ec)) continue;  // partitions are not drives
        PhysicalDrive d;
        d.path = "/dev/" + name;
        d.modelName = rstrip(readLine(dir / "device" / "model"));
        // sysfs gives the size as a count of 512-byte sectors; text that stoull cannot parse
        // leaves the size at 0.
        std::string sectors = readLine(dir / "size");
        try {
            d.sizeBytes = sectors.empty() ? 0 : std::stoull(sectors) * 512;
        } catch (...) {
            d.sizeBytes = 0;
        }
        d.removable = rstrip(readLine(dir / "removable")) == "1";
        d.readOnly = rstrip(readLine(dir / "ro")) == "1";
        drives.push_back(d);
    }
    return drives;
}

std::vector<MountedVolume> enumerateMountedVolumes(const std::string& mountsPath) {
    std::vector<MountedVolume> volumes;
    std::ifstream in(mountsPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // Lines with fewer than three fields are skipped. Escaped blanks keep each field whole, so
        // splitting on whitespace comes before decoding.
        if (!(fields >> device >> mountPoint >> type)) continue;
        if (device.rfind("/dev/", 0) != 0) continue;  // block-device mounts only
        MountedVolume v;
        v.device = unescapeMountField(device);
        v.mountPoint = unescapeMountField(mountPoint);
        v.fileSystem = type;
        struct statvfs st {};
        // f_blocks counts fragments of f_frsize bytes; when statvfs fails, totalBytes stays 0.
        if (::statvfs(v.mountPoint.c_str(), &st) == 0) v.totalBytes = std::uint64_t(st.f_blocks) * st.f_frsize;
        volumes.push_back(v);
    }
    return volumes;
}

}  // namespace kelvara::platform
