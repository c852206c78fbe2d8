// Daily rotation: calendar arithmetic on local times.
#include "runtime/DailyRotation.h"

#include <tuple>

namespace kvd {

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days since 1 January 1970 of a date in the proleptic Gregorian calendar.
std::int64_t DayNumber(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Milliseconds since 1970 of a local time, as if every day had 24 hours.
std::int64_t CivilMs(const CivilTime& t) {
    return ((DayNumber(t.Year, t.Month, t.Day) * 24 + t.Hour) * 60 + t.Minute) * 60000LL +
           t.Second * 1000LL + t.Millisecond;
}

}  // namespace

CivilTime NextMidnight(const CivilTime& t) {
    CivilTime next;
    next.Year = t.Year;
    next.Month = t.Month;
    next.Day = t.Day + 1;
    if (next.Day > DaysIn(t.Year, t.Month)) {
        next.Day = 1;
        if (++next.Month > 12) {
            next.Month = 1;
            ++next.Year;
        }
    }
    return next;
}

bool DailyRotationDue(const CivilTime& lastWrite, const CivilTime& now) {
    return std::make_tuple(lastWrite.Year, lastWrite.Month, lastWrite.Day) <
           std::make_tuple(now.Year, now.Month, now.Day);
}

std::uint64_t MsUntilNextMidnight(const CivilTime& now, int offsetNowMinutes,
                                  int offsetAtMidnightMinutes) {
    const std::int64_t local = CivilMs(NextMidnight(now)) - CivilMs(now);
    // In UTC, the midnight lies the change of offset nearer (or further).
    std::int64_t ms = local - std::int64_t(offsetAtMidnightMinutes - offsetNowMinutes) * 60000;
    // An offset that gains time at midnight itself names a midnight that the clock skips,
    // which maps to now or earlier: the day begins when the old offset says.
    if (ms <= 0) ms = local;
    return std::uint64_t(ms);
}

}  // namespace kvd
