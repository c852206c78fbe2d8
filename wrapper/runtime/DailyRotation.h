// When the three logs rotate by the day: plain rules on local calendar times, no Windows
// calls, so that days of 23 and 25 hours can be tried without moving the clock.
#pragma once

#include <cstdint>

namespace kvd {

// A local time as the calendar shows it.
struct CivilTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The day after the date of t, at 00:00:00.000.
CivilTime NextMidnight(const CivilTime& t);

// Whether a log last written at lastWrite is due its daily rotation at now: it was written
// on an earlier day (a last write that lies ahead, after the clock was set back, is not).
bool DailyRotationDue(const CivilTime& lastWrite, const CivilTime& now);

// Milliseconds from now until the next local midnight, given the offsets from UTC in minutes
// (local = UTC + offset) in effect now and at that midnight: they differ when daylight
// saving time begins or ends before it. When the midnight itself is skipped by a change
// to daylight saving time, the offset in effect before it counts.
std::uint64_t MsUntilNextMidnight(const CivilTime& now, int offsetNowMinutes,
                                  int offsetAtMidnightMinutes);

}  // namespace kvd
