/*
 * Tests the text forms for numbers and times: float text with the shortest digits that read back
 * exactly, thousands grouping, rounding to decimals half to even on the exact binary value, and
 * DateTime conversions between ISO text, Unix seconds and local time. Each test walks a table of
 * cases under SCOPED_TRACE, so a failure names the expected text. ScopedTimeZone sets TZ for one
 * test and restores it, because the local conversions read the process time zone.
 */
#include "text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace zelq {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::nan("");

struct FloatCase {
    double value;
    const char* expected;
};

// Values from 1e-4 up to just below 1e16 are written in fixed form, with .0 added to whole
// numbers. Smaller or larger magnitudes take an exponent of at least two digits. The digits are
// always the fewest that read back to the same double, as 0.1 + 0.2 shows.
const FloatCase floating_cases[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {100.0, "100.0"},
    {0.5, "0.5"},
    {-2.5, "-2.5"},
    {123.456, "123.456"},
    {12.35, "12.35"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1.0 / 3.0, "0.3333333333333333"},
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {0.00001, "1e-05"},
    {0.000015, "1.5e-05"},
    {-0.00001, "-1e-05"},
    {99999.99999, "99999.99999"},
    {1e15, "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e16, "1e+16"},
    {-1e16, "-1e+16"},
    {1.5e16, "1.5e+16"},
    {1e22, "1e+22"},
    {123456789012345680.0, "1.2345678901234568e+17"},
    {1.5e300, "1.5e+300"},
    {1.23e302, "1.23e+302"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
    {5e-324, "5e-324"},  // smallest denormal
    {1e-100, "1e-100"},
};

TEST(FloatingForm, WritesShortestDigitsFixedOrExponent) {
    for (const FloatCase& c : floating_cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(floating_form(c.value), c.expected);
        // The JSON variant must match floating_form on every finite case; only the non-finite
        // values below differ.
        EXPECT_EQ(floating_form_json(c.value), c.expected);
    }
}

TEST(FloatingForm, NonFiniteValues) {
    EXPECT_EQ(floating_form(inf), "inf");
    EXPECT_EQ(floating_form(-inf), "-inf");
    EXPECT_EQ(floating_form(nan_value), "nan");
    // The sign of a NaN is dropped.
    EXPECT_EQ(floating_form(-nan_value), "nan");
    EXPECT_EQ(floating_form_json(inf), "Infinity");
    EXPECT_EQ(floating_form_json(-inf), "-Infinity");
    EXPECT_EQ(floating_form_json(nan_value), "NaN");
}

TEST(FloatingForm, ReadsBackToTheSameValue) {
    // 4.9e-324 is the smallest denormal and prints as 5e-324, yet it must still read back to
    // exactly the same double.
    const double values[] = {0.1 + 0.2, 1.0 / 7.0, 6.02214076e23, 4.9e-324, 1234.5e-10};
    for (const double v : values) {
        const std::string text = floating_form(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

struct GroupCase {
    long long value;
    const char* expected;
};

TEST(GroupThousands, CommaEveryThreeDigits) {
    // Grouping works on the magnitude with the minus sign kept outside the groups. The long long
    // minimum, whose magnitude does not fit in long long, must still come out whole.
    const GroupCase cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {2500, "2,500"},
        {-999, "-999"},
        {-1000, "-1,000"},
        {-1234, "-1,234"},
        {100000, "100,000"},
        {1000000, "1,000,000"},
        {1234567, "1,234,567"},
        {9223372036854775807LL, "9,223,372,036,854,775,807"},
        {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(group_thousands(c.value), c.expected);
    }
    EXPECT_EQ(group_thousands(18446744073709551615ULL), "18,446,744,073,709,551,615");
}

struct DecimalsCase {
    double value;
    int decimals;
    const char* text;
    double rounded;
};

TEST(Decimals, RoundHalfToEvenOnTheExactBinaryValue) {
    // The double's exact binary value decides the rounding, not its decimal spelling. Exact ties
    // go to the even digit, so 12.5 becomes 12 while 13.5 becomes 14.
    const DecimalsCase cases[] = {
        {2.675, 2, "2.67", 2.67},  // the double lies just below 2.675
        {0.125, 2, "0.12", 0.12},  // an exact tie goes to the even digit
        {0.375, 2, "0.38", 0.38},    {2.5, 2, "2.50", 2.5},
        {2.0, 2, "2.00", 2.0},       {3.14159, 2, "3.14", 3.14},
        {0.004, 2, "0.00", 0.0},     {0.005, 2, "0.01", 0.01},  // the double lies just above the half
        {0.015, 2, "0.01", 0.01},                               // the double lies just below the half
        {1.005, 2, "1.00", 1.0},     {1234.5678, 2, "1234.57", 1234.57},
        {-1.115, 2, "-1.11", -1.11}, {-0.004, 2, "-0.00", -0.0},
        {0.25, 1, "0.2", 0.2},       {0.35, 1, "0.3", 0.3},  // 0.35 lies below the half
        {12.5, 0, "12", 12.0},       {13.5, 0, "14", 14.0},
        {1.5, 6, "1.500000", 1.5},   {0.1234565, 6, "0.123456", 0.123456},
    };
    for (const DecimalsCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fixed_decimals_form(c.value, c.decimals), c.text);
        const double rounded = round_to(c.value, c.decimals);
        EXPECT_EQ(rounded, c.rounded);
        // signbit is checked separately because -0.0 == 0.0 holds, and -0.004 must round to a
        // negative zero.
        EXPECT_EQ(std::signbit(rounded), std::signbit(c.rounded));
    }
    EXPECT_EQ(two_decimals_form(0.125), "0.12");
    EXPECT_EQ(round_to_2(2.675), 2.67);
    EXPECT_EQ(floating_form(round_to_2(-0.004)), "-0.0");
    // 1.5 / 1024 is about 0.00146, which rounds to zero at two places.
    EXPECT_EQ(floating_form(round_to_2(1.5 / 1024.0)), "0.0");
    EXPECT_EQ(floating_form(round_to_2(1.234)), "1.23");
}

TEST(Decimals, LargeAndNonFiniteValues) {
    // 1e300 comes back unchanged, and the fixed form writes all 21 digits of 1e20 before the two
    // decimals.
    EXPECT_EQ(round_to_2(1e300), 1e300);
    EXPECT_EQ(fixed_decimals_form(1e20, 2), "100000000000000000000.00");
    EXPECT_TRUE(std::isnan(round_to_2(nan_value)));
    EXPECT_EQ(round_to_2(-inf), -inf);
    EXPECT_EQ(two_decimals_form(inf), "inf");
    EXPECT_EQ(two_decimals_form(-inf), "-inf");
    EXPECT_EQ(two_decimals_form(nan_value), "nan");
}

// Builds a DateTime field by field. With no offset given, the forms print no offset suffix.
DateTime make(int y, int mo, int d, int h, int mi, int s, int us = 0, std::optional<int> offset = std::nullopt) {
    DateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.microsecond = us;
    t.offset_seconds = offset;
    return t;
}

struct FormCase {
    DateTime value;
    const char* iso;
    const char* display;
    const char* seconds;
    const char* time;
};

// The fraction appears, always as six digits, only when microseconds are nonzero, and the offset
// only when one is set. seconds_form drops both, and time_form keeps the fraction. An offset with
// leftover seconds, 3723 s, prints as +01:02:03, and year 9 pads to 0009.
TEST(DateTimeForms, FractionAndOffsetOnlyWhenPresent) {
    const FormCase cases[] = {
        {make(2024, 1, 1, 0, 0, 0), "2024-01-01T00:00:00", "2024-01-01 00:00:00", "2024-01-01 00:00:00", "00:00:00"},
        {make(2025, 7, 25, 8, 0, 0, 500000), "2025-07-25T08:00:00.500000", "2025-07-25 08:00:00.500000",
         "2025-07-25 08:00:00", "08:00:00.500000"},
        {make(2024, 3, 5, 6, 7, 8, 999000), "2024-03-05T06:07:08.999000", "2024-03-05 06:07:08.999000",
         "2024-03-05 06:07:08", "06:07:08.999000"},
        {make(2024, 1, 1, 0, 0, 0, 0, 0), "2024-01-01T00:00:00+00:00", "2024-01-01 00:00:00+00:00",
         "2024-01-01 00:00:00", "00:00:00"},
        {make(2025, 7, 25, 8, 0, 0, 500000, 8 * 3600), "2025-07-25T08:00:00.500000+08:00",
         "2025-07-25 08:00:00.500000+08:00", "2025-07-25 08:00:00", "08:00:00.500000"},
        {make(1969, 12, 31, 23, 59, 59, 1, -(5 * 3600 + 30 * 60)), "1969-12-31T23:59:59.000001-05:30",
         "1969-12-31 23:59:59.000001-05:30", "1969-12-31 23:59:59", "23:59:59.000001"},
        {make(1900, 2, 28, 12, 0, 0, 0, 3600 + 2 * 60 + 3), "1900-02-28T12:00:00+01:02:03",
         "1900-02-28 12:00:00+01:02:03", "1900-02-28 12:00:00", "12:00:00"},
        {make(9, 1, 2, 3, 4, 5), "0009-01-02T03:04:05", "0009-01-02 03:04:05", "0009-01-02 03:04:05", "03:04:05"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(iso_form(c.value), c.iso);
        EXPECT_EQ(display_form(c.value), c.display);
        EXPECT_EQ(seconds_form(c.value), c.seconds);
        EXPECT_EQ(time_form(c.value), c.time);
    }
    EXPECT_EQ(date_form(make(2024, 3, 5, 23, 0, 0)), "2024-03-05");
    // Date and time are packed without separators, and the 123 microseconds are dropped.
    EXPECT_EQ(file_stamp_form(make(2025, 7, 24, 8, 0, 0, 123)), "20250724_080000");
    EXPECT_EQ(offset_form(make(2025, 7, 24, 8, 0, 0)), "");
    EXPECT_EQ(offset_form(make(2025, 7, 24, 8, 0, 0, 0, -8 * 3600)), "-08:00");
}

struct UnixCase {
    double seconds;
    const char* iso;
};

TEST(DateTimeForms, UtcFromUnixSecondsRoundsToTheMicrosecond) {
    // Results are rounded to whole microseconds. 1.9999996 carries into the next whole second,
    // -0.5 lands half a second before the epoch, and 253402300799 is the last second of year 9999.
    const UnixCase cases[] = {
        {0.0, "1970-01-01T00:00:00+00:00"},
        {1704067200.0, "2024-01-01T00:00:00+00:00"},
        {1704067200.5, "2024-01-01T00:00:00.500000+00:00"},
        {1704085200.0, "2024-01-01T05:00:00+00:00"},
        {-0.5, "1969-12-31T23:59:59.500000+00:00"},
        {-1.0, "1969-12-31T23:59:59+00:00"},
        {-3155760000.0, "1869-12-31T00:00:00+00:00"},
        {1e-7, "1970-01-01T00:00:00+00:00"},
        {5e-7, "1970-01-01T00:00:00+00:00"},  // exact half below: to even (0)
        {1.5e-6, "1970-01-01T00:00:00.000002+00:00"},
        {1704067200.1234567, "2024-01-01T00:00:00.123457+00:00"},
        {1.9999995, "1970-01-01T00:00:01.999999+00:00"},
        {1.9999996, "1970-01-01T00:00:02+00:00"},
        {951782400.0, "2000-02-29T00:00:00+00:00"},
        {253402300799.0, "9999-12-31T23:59:59+00:00"},
    };
    for (const UnixCase& c : cases) {
        SCOPED_TRACE(c.iso);
        const DateTime t = utc_from_unix_seconds(c.seconds);
        EXPECT_EQ(iso_form(t), c.iso);
    }
    EXPECT_THROW(utc_from_unix_seconds(inf), DateTimeError);
    EXPECT_THROW(utc_from_unix_seconds(nan_value), DateTimeError);
    // This value is one second past the last accepted one.
    EXPECT_THROW(utc_from_unix_seconds(253402300800.0), DateTimeError);
    EXPECT_EQ(iso_form(utc_from_unix_microseconds(-1)), "1969-12-31T23:59:59.999999+00:00");
}

// Runs a test body with TZ set to `zone`, restoring the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied first because a later setenv may overwrite the string that
        // getenv returned.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        // An originally unset TZ is unset again rather than given a value.
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(DateTimeForms, LocalTimeFollowsTheMachineZone) {
    // CST-8 is POSIX TZ syntax for a zone eight hours east of UTC with no daylight saving, so the
    // results do not depend on the date.
    ScopedTimeZone zone("CST-8");  // fixed +08:00
    EXPECT_EQ(iso_form(local_from_unix_seconds(1704067200.5)), "2024-01-01T08:00:00.500000");
    EXPECT_EQ(iso_form(local_from_unix_seconds(-0.5)), "1970-01-01T07:59:59.500000");
    const DateTime local = make(2025, 7, 25, 8, 0, 0, 250000);
    // An offset-less DateTime is read as local time: 08:00 at +08:00 is midnight UTC, plus 250000
    // µs.
    EXPECT_EQ(to_unix_microseconds(local), 1753401600LL * 1000000 + 250000);
    EXPECT_EQ(to_unix_seconds(local), 1753401600.25);
    const DateTime now = local_now();
    EXPECT_FALSE(now.offset_seconds.has_value());
    EXPECT_EQ(utc_now().offset_seconds, 0);
}

TEST(DateTimeForms, UnixMicrosecondsOfValuesWithOffset) {
    EXPECT_EQ(to_unix_microseconds(make(2024, 1, 1, 0, 0, 0, 0, 0)), 1704067200LL * 1000000);
    // The offset is subtracted: 08:00:00.000001 at +08:00 is one microsecond past midnight UTC.
    EXPECT_EQ(to_unix_microseconds(make(2024, 1, 1, 8, 0, 0, 1, 8 * 3600)), 1704067200LL * 1000000 + 1);
    EXPECT_EQ(to_unix_microseconds(make(1969, 12, 31, 23, 59, 59, 500000, 0)), -500000);
    // Year 1 lies 62135596800 s before the epoch, and in microseconds this still fits in long
    // long.
    EXPECT_EQ(to_unix_microseconds(make(1, 1, 1, 0, 0, 0, 0, 0)), -62135596800LL * 1000000);
}

struct ParseCase {
    const char* text;
    DateTime expected;
};

TEST(DateTimeForms, ParsesIsoTexts) {
    // Accepts a space or T between date and time and 1 to 6 fraction digits, so .5 is 500000.
    // Offsets may be ±HH, ±HHMM, ±HH:MM, ±HH:MM:SS or Z. Seconds may be missing, and a bare date
    // means midnight.
    const ParseCase cases[] = {
        {"2024-01-01T00:00:00+00:00", make(2024, 1, 1, 0, 0, 0, 0, 0)},
        {"2024-01-01T05:00:00.500000+00:00", make(2024, 1, 1, 5, 0, 0, 500000, 0)},
        {"2025-07-25 08:00:00", make(2025, 7, 25, 8, 0, 0)},
        {"2025-07-25 08:00:00.5", make(2025, 7, 25, 8, 0, 0, 500000)},
        {"2025-07-25 08:00:00.123+08", make(2025, 7, 25, 8, 0, 0, 123000, 8 * 3600)},
        {"2025-07-25T08:00:00-0530", make(2025, 7, 25, 8, 0, 0, 0, -(5 * 3600 + 1800))},
        {"2025-07-25T08:00Z", make(2025, 7, 25, 8, 0, 0, 0, 0)},
        {"2025-07-25", make(2025, 7, 25, 0, 0, 0)},
        {"1900-02-28 12:00:00+01:02:03", make(1900, 2, 28, 12, 0, 0, 0, 3723)},
        {"2024-02-29T23:59:59.999999", make(2024, 2, 29, 23, 59, 59, 999999)},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_iso_form(c.text), c.expected);
    }
    // Each text is rejected: missing parts, a one-digit month, impossible dates and times, an
    // empty or seven-digit fraction, a bare sign, trailing text or an unknown separator.
    const char* bad[] = {"",
                         "2024",
                         "2024-1-01",
                         "2023-02-29",
                         "2024-13-01",
                         "2024-01-01T24:00:00",
                         "2024-01-01T00:60:00",
                         "2024-01-01T00:00:00.",
                         "2024-01-01T00:00:00.1234567",
                         "2024-01-01T00:00:00+",
                         "2024-01-01T00:00:00 junk",
                         "2024-01-01X00:00:00"};
    for (const char* text : bad) {
        EXPECT_THROW(parse_iso_form(text), DateTimeError) << text;
    }
}

TEST(DateTimeForms, IsoTextRoundTrips) {
    const DateTime values[] = {make(2024, 1, 1, 0, 0, 0, 0, 0), make(2025, 7, 25, 8, 0, 0, 500000, 8 * 3600),
                               make(1969, 12, 31, 23, 59, 59, 1)};
    for (const DateTime& v : values) {
        // Display text must also parse back to the same value, offset included.
        EXPECT_EQ(parse_iso_form(iso_form(v)), v);
        EXPECT_EQ(parse_iso_form(display_form(v)), v);
    }
}

}  // namespace
}  // namespace zelq
