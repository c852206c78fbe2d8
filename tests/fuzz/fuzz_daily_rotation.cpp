// When the logs rotate by the day, for any local time and any pair of UTC offsets: the next
// midnight is the following day, a log written today is not due and one of yesterday is,
// and the wait for midnight is never zero (a loop on it would spin) nor beyond a day and the
// change of offset.
#include <cstdlib>

#include "fuzz_common.h"
#include "runtime/DailyRotation.h"

namespace {

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    kvd::CivilTime t;
    t.Year = 1601 + (data[0] | (data[1] << 8)) % 8399;
    t.Month = 1 + data[2] % 12;
    t.Day = 1 + data[3] % DaysIn(t.Year, t.Month);
    t.Hour = data[4] % 24;
    t.Minute = data[5] % 60;
    t.Second = data[6] % 60;
    t.Millisecond = (data[7] * 4) % 1000;
    // Offsets within the ±14 hours that time zones use.
    const int offsetNow = int(data[8]) * 7 % 1681 - 840;
    const int offsetThen = int(data[9]) * 7 % 1681 - 840;

    const kvd::CivilTime next = kvd::NextMidnight(t);
    if (next.Hour || next.Minute || next.Second || next.Millisecond) std::abort();
    if (next.Month < 1 || next.Month > 12 || next.Day < 1 ||
        next.Day > DaysIn(next.Year, next.Month))
        std::abort();
    if (!kvd::DailyRotationDue(t, next) || kvd::DailyRotationDue(next, t) ||
        kvd::DailyRotationDue(t, t))
        std::abort();

    const std::uint64_t local = kvd::MsUntilNextMidnight(t, offsetNow, offsetNow);
    if (local == 0 || local > 24ull * 3600000) std::abort();
    const std::uint64_t ms = kvd::MsUntilNextMidnight(t, offsetNow, offsetThen);
    const std::uint64_t gained =
        offsetNow > offsetThen ? std::uint64_t(offsetNow - offsetThen) * 60000 : 0;
    if (ms == 0 || ms > local + gained) std::abort();
    return 0;
}
