#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Text forms of numbers and date-times that several deliverables write: log lines, JSON
// documents, display strings. All functions are locale-independent and thread-safe.
namespace zelq {

// ---------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------

// The floating form of a double: the shortest digit string that reads back as the same
// value. Fixed notation, with at least one digit after the point, when the decimal exponent
// e of the value (value in [10^e, 10^(e+1))) lies in -4 <= e <= 15, and for zero:
// "0.0", "-0.0", "100.0", "0.0001", "123.456", "9999999999999998.0", "1000000000000000.0".
// Otherwise "d[.ddd]e±XX" with at least two exponent digits: "1e-05", "1.5e-05", "1e+16",
// "1.23e+302", "5e-324". Non-finite values: "inf", "-inf", "nan" (never "-nan").
std::string floating_form(double value);

// The floating form, except non-finite values as the bare JSON tokens "NaN", "Infinity",
// "-Infinity".
std::string floating_form_json(double value);

// Decimal digits in groups of three separated by ",": 1234567 -> "1,234,567",
// -1234 -> "-1,234", 999 -> "999", 0 -> "0".
std::string group_thousands(long long value);
std::string group_thousands(unsigned long long value);

// Fixed-point text with exactly `decimals` digits after the point (0 to 17), rounded
// correctly from the exact binary value, ties to even (as printf's "%.Nf"):
// fixed_decimals_form(0.125, 2) -> "0.12", (2.675, 2) -> "2.67" (the double lies below the
// half), (2.5, 2) -> "2.50", (-0.001, 2) -> "-0.00". Non-finite: "inf", "-inf", "nan".
std::string fixed_decimals_form(double value, int decimals);

// fixed_decimals_form(value, 2): the "with two decimals" form of the log lines.
std::string two_decimals_form(double value);

// The value rounded to `decimals` places as a double, the nearest double to the correctly
// rounded decimal (ties to even on the exact binary value): round_to(2.675, 2) == 2.67,
// round_to(0.125, 2) == 0.12, round_to(0.375, 2) == 0.38, round_to(-0.004, 2) == -0.0.
// Non-finite values come back unchanged. Written out with floating_form this gives the
// "rounded to 2 decimals" numbers of result records (1.5 -> "1.5", 2.0 -> "2.0").
double round_to(double value, int decimals);

// round_to(value, 2).
double round_to_2(double value);

// ---------------------------------------------------------------------------------------
// Date-times
// ---------------------------------------------------------------------------------------

// A calendar date-time to the microsecond, with an optional UTC offset. Without an offset
// it is a wall-clock time (local or otherwise, as the producer says). Years 1..9999.
struct DateTime {
    int year = 1970;
    int month = 1;        // 1..12
    int day = 1;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int microsecond = 0;  // 0..999999
    // Seconds east of UTC when the value carries an offset (+08:00 -> 28800).
    std::optional<int> offset_seconds;

    bool operator==(const DateTime& other) const;
    bool operator!=(const DateTime& other) const { return !(*this == other); }
};

// Thrown by the parsers and converters below for malformed or out-of-range input.
class DateTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ISO text: "YYYY-MM-DDTHH:MM:SS", then ".ffffff" only when the microseconds are not zero,
// then the offset "+HH:MM" / "-HH:MM" (with ":SS" when the offset has seconds) only when the
// value carries one: "2024-01-01T00:00:00+00:00", "2025-07-25T08:00:00.500000".
std::string iso_form(const DateTime& value);

// The same with a blank in place of the "T": "2025-07-25 08:00:00.500000+08:00".
std::string display_form(const DateTime& value);

// "%Y-%m-%d %H:%M:%S": no fraction (dropped, not rounded), no offset.
std::string seconds_form(const DateTime& value);

// "YYYY-MM-DD".
std::string date_form(const DateTime& value);

// "HH:MM:SS", then ".ffffff" only when the microseconds are not zero.
std::string time_form(const DateTime& value);

// "%Y%m%d_%H%M%S", as in file and member names: "20250724_080000".
std::string file_stamp_form(const DateTime& value);

// The offset as "+HH:MM" / "-HH:MM", with ":SS" when it has seconds; "" without offset.
std::string offset_form(const DateTime& value);

// Parses an ISO 8601 date-time as written by iso_form and display_form and as the server
// writes timestamps: "YYYY-MM-DD", then optionally "T" or a blank and "HH:MM[:SS[.f...]]"
// (1 to 6 fraction digits), then optionally "Z" or "±HH[:MM[:SS]]" / "±HHMM". Throws
// DateTimeError on anything else (also invalid dates such as 2023-02-30).
DateTime parse_iso_form(std::string_view text);

// The instant of `unix_seconds` (seconds since 1970-01-01 00:00:00 UTC) as UTC date-time with
// offset +00:00, to the microsecond; the fraction is rounded to the nearest microsecond, ties
// to even: 1704067200.0 -> 2024-01-01T00:00:00+00:00, 1704067200.5 ->
// 2024-01-01T00:00:00.500000+00:00, -0.5 -> 1969-12-31T23:59:59.500000+00:00.
// Throws DateTimeError for non-finite values and years outside 1..9999.
DateTime utc_from_unix_seconds(double unix_seconds);

// The same instant as the local wall-clock time of this machine (no offset), rounded the same
// way.
DateTime local_from_unix_seconds(double unix_seconds);

// The same for whole microseconds since 1970-01-01 00:00:00 UTC (exact, no rounding).
DateTime utc_from_unix_microseconds(std::int64_t unix_microseconds);
DateTime local_from_unix_microseconds(std::int64_t unix_microseconds);

// Microseconds since 1970-01-01 00:00:00 UTC of `value`: a value with an offset is exact; a
// value without one is read as local wall-clock time of this machine.
std::int64_t to_unix_microseconds(const DateTime& value);

// to_unix_microseconds / 1e6 as a double.
double to_unix_seconds(const DateTime& value);

// Now, as local wall-clock time (no offset), to the microsecond.
DateTime local_now();

// Now, in UTC with offset +00:00, to the microsecond.
DateTime utc_now();

}  // namespace zelq
