#include <gtest/gtest.h>

#include <ctime>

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
