#include "platform/Time.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>

namespace kelvara::platform {
namespace {

DateTimeFields fromTm(const std::tm& t) { return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}; }

std::tm toTm(const DateTimeFields& f) {
    std::tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    t.tm_isdst = -1;
    return t;
}

}  // namespace

DateTimeFields toLocalFields(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm out{};
    if (!::localtime_r(&t, &out)) return {};
    return fromTm(out);
}

DateTimeFields toUtcFields(std::int64_t unixSeconds) {
    // Arithmetic on the proleptic Gregorian calendar (listings convert millions of times;
    // the C library's conversion takes a lock and time-zone state for each).
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    if (rest < 0) rest += 86400, --days;
    if (days > 700'000'000'000 || days < -700'000'000'000) return {};  // no int year
    // Days to a civil date, with years starting in March so that leap days come last.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    DateTimeFields f;
    f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    f.year = static_cast<int>(yoe + era * 400 + (f.month <= 2 ? 1 : 0));
    f.hour = static_cast<int>(rest / 3600);
    f.minute = static_cast<int>(rest / 60 % 60);
    f.second = static_cast<int>(rest % 60);
    return f;
}

std::int64_t localFieldsToUnix(const DateTimeFields& local) {
    // The zone's offset for a local quarter hour is worked out once by the C library and
    // kept: mktime looks the zone up again on every call, and FAT listings convert three
    // stamps an entry. Offsets change on the hour or half hour, never inside a quarter.
    thread_local std::unordered_map<std::int64_t, std::int64_t> offsets;
    thread_local std::string zone;
    const char* tz = std::getenv("TZ");
    if (zone != (tz ? tz : "\x01")) {
        offsets.clear();
        zone = tz ? tz : "\x01";
    }
    const std::int64_t key =
        (((std::int64_t(local.year) * 13 + local.month) * 32 + local.day) * 25 + local.hour) * 4 + local.minute / 15;
    auto it = offsets.find(key);
    if (it == offsets.end()) {
        DateTimeFields quarter = local;
        quarter.minute -= local.minute % 15;
        quarter.second = 0;
        std::tm t = toTm(quarter);
        const std::time_t asLocal = std::mktime(&t);
        if (asLocal == static_cast<std::time_t>(-1)) {  // no such local time: as the library says
            std::tm whole = toTm(local);
            return static_cast<std::int64_t>(std::mktime(&whole));
        }
        if (offsets.size() > 65536) offsets.clear();
        it = offsets.emplace(key, utcFieldsToUnix(quarter) - static_cast<std::int64_t>(asLocal)).first;
    }
    return utcFieldsToUnix(local) - it->second;
}

std::int64_t utcFieldsToUnix(const DateTimeFields& utc) {
    std::tm t = toTm(utc);
    t.tm_isdst = 0;
    return static_cast<std::int64_t>(::timegm(&t));
}

}  // namespace kelvara::platform
