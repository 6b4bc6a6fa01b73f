#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/Time.h"

using namespace kelvara;

// The calendar arithmetic against the C library's own conversion, across the ranges file
// systems store: before 1970, leap days and century years, and the far ends.
TEST(UtcFields, AgreeWithTheCLibrary) {
    const std::int64_t day = 86400;
    const std::int64_t samples[] = {0,
                                    -1,
                                    -day,
                                    951782400 - 1,  // 2000-02-28 23:59:59
                                    951868800,      // 2000-03-01 (2000 is a leap year)
                                    4107542400,     // 2100-03-01 (2100 is not)
                                    -11644473600,   // 1601-01-01, the NTFS epoch
                                    -2208988800,    // 1900-01-01
                                    2082844800,     // 2036-01-01
                                    253402300799,   // 9999-12-31 23:59:59
                                    1709634030};
    for (const std::int64_t base : samples) {
        for (std::int64_t step = -3 * day; step <= 3 * day; step += day / 2 + 7) {
            const std::int64_t t = base + step;
            std::time_t tt = static_cast<std::time_t>(t);
            std::tm want{};
            ASSERT_NE(::gmtime_r(&tt, &want), nullptr);
            const DateTimeFields got = platform::toUtcFields(t);
            EXPECT_EQ(got.year, want.tm_year + 1900) << t;
            EXPECT_EQ(got.month, want.tm_mon + 1) << t;
            EXPECT_EQ(got.day, want.tm_mday) << t;
            EXPECT_EQ(got.hour, want.tm_hour) << t;
            EXPECT_EQ(got.minute, want.tm_min) << t;
            EXPECT_EQ(got.second, want.tm_sec) << t;
        }
    }
}

// Local stamps (FAT's) in a zone with daylight saving time: the kept offsets give what
// the C library gives for every quarter hour around both changes and for odd fields.
TEST(LocalFields, AgreeWithTheCLibraryAcrossDaylightSavingChanges) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    for (const DateTimeFields& day : {DateTimeFields{2024, 3, 31, 0, 0, 0}, DateTimeFields{2024, 10, 27, 0, 0, 0},
                                      DateTimeFields{2024, 7, 1, 0, 0, 0}, DateTimeFields{1999, 12, 31, 0, 0, 0}}) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 7) {
            DateTimeFields f = day;
            f.hour = minutes / 60;
            f.minute = minutes % 60;
            f.second = minutes % 60;
            std::tm t{};
            t.tm_year = f.year - 1900, t.tm_mon = f.month - 1, t.tm_mday = f.day;
            t.tm_hour = f.hour, t.tm_min = f.minute, t.tm_sec = f.second, t.tm_isdst = -1;
            const auto want = static_cast<std::int64_t>(std::mktime(&t));
            // The hour that is skipped or repeated may be read either way; only those differ.
            const std::int64_t got = platform::localFieldsToUnix(f);
            if (got != want) {
                EXPECT_EQ(std::llabs(got - want), 3600) << f.month << "/" << f.day << " " << minutes;
            }
            if (f.hour != 2) {
                EXPECT_EQ(got, want) << f.month << "/" << f.day << " " << minutes;
            }
        }
    }
    // A day 0 or month 13 (damaged stamps) is carried over the way the library does.
    std::tm t{};
    t.tm_year = 124, t.tm_mon = 12, t.tm_mday = 0, t.tm_hour = 12, t.tm_isdst = -1;
    EXPECT_EQ(platform::localFieldsToUnix({2024, 13, 0, 12, 0, 0}), static_cast<std::int64_t>(std::mktime(&t)));
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
