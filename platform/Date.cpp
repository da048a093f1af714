/*
 * Converts a Date to and from seconds since 1970 and ISO-8601 text. Fractions of a second are cut
 * by rounding down, towards the earlier time, so dates before 1970 behave like later ones. parse
 * checks the shape of the text first, then the range of each field, then the zone, and only then
 * does arithmetic, since the later steps rely on the earlier ones.
 */
#include "platform/Date.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvex {

namespace Dates {

Date fromSecondsSince1970(double seconds)
{
    // Rounding to whole microseconds drops the noise of binary fractions: 0.1 becomes exactly
    // 100000.
    const auto micros = static_cast<std::int64_t>(std::llround(seconds * 1'000'000.0));
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micros)));
}

double secondsSince1970(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// floor, unlike a cast, does not round towards zero: half a second before 1970 gives -1, not 0, so
// the date minus its whole seconds is never negative.
Date wholeSeconds(Date date) { return std::chrono::floor<std::chrono::seconds>(date); }

}  // namespace Dates

namespace Iso8601 {

std::string format(Date date)
{
    // to_time_t may round or truncate, depending on the library, so the fraction is removed
    // beforehand.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[80];  // room for any int in each field
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

namespace {
// Takes exactly `count` digits, with no sign or space. `value` may hold a partial number when the
// result is false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// `month` must be 1 to 12, as it indexes the table; parse tests that before it calls this.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}
}  // namespace

std::optional<Date> parse(std::string_view text)
{
    int year, month, day, hour, minute, second;
    // The shortest valid text is 19 characters of date and time plus "Z", so this length check
    // keeps the fixed positions below within the text.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    // timegm would carry an impossible field into the next one, so 2024-02-31 would become March 2.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::string_view zone = text.substr(19);
    int offsetSeconds = 0;
    if (zone != "Z") {
        int offsetHours, offsetMinutes;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, offsetHours) ||
            zone[3] != ':' || !digits(zone, 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+05:30" gives 19800 and "-08:00" gives -28800.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }

    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone is. Subtracting the offset turns
    // 10:00:00+02:00 into 08:00:00Z.
    const std::time_t seconds = timegm(&utc) - offsetSeconds;
    // A Date counts nanoseconds, so it spans only the years 1677 to 2262; beyond them the
    // conversion would overflow.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count();
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace Iso8601

}  // namespace quorvex
