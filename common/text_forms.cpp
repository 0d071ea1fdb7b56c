/*
 * Turns doubles, integers and DateTime values into fixed text forms and parses ISO date-times
 * back. Doubles go through std::to_chars: shortest_digits splits the scientific output into digits
 * and exponent, and floating_form_finite lays them out in fixed or exponent notation, while
 * fixed_decimals_form and round_to use to_chars with a set precision. Date-times move between Unix
 * microseconds and fields through day-count arithmetic for UTC and through localtime_r and mktime
 * for local time, with check_fields guarding the year 1..9999 range. parse_iso_form walks the text
 * with a Cursor that throws DateTimeError on the first mismatch.
 */
#include "text_forms.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <system_error>

namespace zelq {

namespace {

// Shortest round-trip digits of a finite, non-zero magnitude: the significant digits and the
// decimal exponent of the first one.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

// to_chars in scientific form without a precision gives the shortest round-trip digits; for
// 123.456 the text "1.23456e+02" yields digits "123456" and exponent 2.
ShortestDigits shortest_digits(double magnitude) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // text is "d[.ddd]e±XX"
    const auto e_pos = text.find('e');
    ShortestDigits out;
    for (const char c : text.substr(0, e_pos)) {
        if (c != '.')
            out.digits.push_back(c);
    }
    const std::string_view exponent_text = text.substr(e_pos + 1);
    int exponent = 0;
    const char* first = exponent_text.data();
    // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as the sign.
    if (*first == '+')
        ++first;
    std::from_chars(first, exponent_text.data() + exponent_text.size(), exponent);
    out.exponent = exponent;
    return out;
}

// signbit rather than value < 0 so that -0.0 keeps its sign. Worked cases: 123.456 (digits
// "123456", e 2) splits after three digits into "123.456"; 0.0001 (digits "1", e -4) gives "0."
// plus three zeros plus "1"; 100.0 (digits "1", e 2) pads two zeros and adds ".0".
std::string floating_form_finite(double value) {
    std::string out;
    if (std::signbit(value))
        out.push_back('-');
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        out += "0.0";
        return out;
    }
    const ShortestDigits sd = shortest_digits(magnitude);
    const std::string& digits = sd.digits;
    const int e = sd.exponent;
    const int count = static_cast<int>(digits.size());
    if (e >= -4 && e <= 15) {
        if (e < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        } else if (count > e + 1) {
            out.append(digits, 0, static_cast<std::size_t>(e + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(e + 1), std::string::npos);
        } else {
            out += digits;
            out.append(static_cast<std::size_t>(e + 1 - count), '0');
            out += ".0";
        }
        return out;
    }
    // Exponent notation: 1.5e-05 has digits "15", e -5, giving "1.5e-05".
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    const int abs_e = e < 0 ? -e : e;
    // Pads one-digit exponents to two; three-digit ones such as 302 are written as they are.
    if (abs_e < 10)
        out.push_back('0');
    out += std::to_string(abs_e);
    return out;
}

template <class Unsigned>
std::string group_digits(Unsigned magnitude, bool negative) {
    const std::string digits = std::to_string(magnitude);
    std::string out;
    if (negative)
        out.push_back('-');
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before digit i whenever the digits left, n - i, are a multiple of three:
        // "1234567" (n 7) gets one at i 1 and i 4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Writes the last two decimal digits, zero-padded, so 7 gives "07".
void append_two(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + (value / 10) % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void append_four(std::string& out, int value) {
    append_two(out, value / 100);
    append_two(out, value % 100);
}

// Zero microseconds write nothing; otherwise always six digits, 500000 giving ".500000". The
// buffer of 8 fits the point, six digits and the terminator.
void append_fraction(std::string& out, int microsecond) {
    if (microsecond == 0)
        return;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%06d", microsecond);
    out += buffer;
}

// offset_form returns "" for a value without offset, so only offset-carrying values get a suffix.
std::string date_time_form(const DateTime& value, char separator) {
    std::string out = date_form(value);
    out.push_back(separator);
    out += time_form(value);
    out += offset_form(value);
    return out;
}

constexpr std::int64_t micros_per_second = 1000000;
constexpr std::int64_t seconds_per_day = 86400;
// 86,400,000,000 microseconds in a day.
constexpr std::int64_t micros_per_day = seconds_per_day * micros_per_second;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day at its end. Traced for 1970-01-01: y 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil over the same 400-year eras; day 0 gives 1970-01-01.
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Rounds toward negative infinity where / truncates: floor_div(-1, 1000000) is -1, not 0, so
// instants before the epoch fall in the previous second or day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year))
        return 29;
    return days[month - 1];
}

void check_fields(const DateTime& value) {
    // Short-circuit order matters: the month is range-checked before days_in_month indexes its
    // table with it. A leap second of 60 is rejected.
    if (value.year < 1 || value.year > 9999 || value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > days_in_month(value.year, value.month) || value.hour < 0 || value.hour > 23 || value.minute < 0 ||
        value.minute > 59 || value.second < 0 || value.second > 59 || value.microsecond < 0 ||
        value.microsecond > 999999) {
        throw DateTimeError("date-time out of range");
    }
}

// The wall-clock fields of microseconds since the epoch, shifted by nothing (UTC fields).
DateTime fields_from_micros(std::int64_t micros) {
    // With floored days the remainder stays in [0, micros_per_day): -1 gives day -1, 1969-12-31,
    // and rest 86,399,999,999, which splits into 23:59:59.999999.
    const std::int64_t days = floor_div(micros, micros_per_day);
    std::int64_t rest = micros - days * micros_per_day;
    DateTime out;
    civil_from_days(days, out.year, out.month, out.day);
    out.microsecond = static_cast<int>(rest % micros_per_second);
    rest /= micros_per_second;
    out.second = static_cast<int>(rest % 60);
    rest /= 60;
    out.minute = static_cast<int>(rest % 60);
    out.hour = static_cast<int>(rest / 60);
    if (out.year < 1 || out.year > 9999)
        throw DateTimeError("date-time out of range");
    return out;
}

std::int64_t micros_from_fields(const DateTime& value) {
    const std::int64_t days =
        days_from_civil(value.year, static_cast<unsigned>(value.month), static_cast<unsigned>(value.day));
    const std::int64_t seconds =
        days * seconds_per_day + std::int64_t{value.hour} * 3600 + std::int64_t{value.minute} * 60 + value.second;
    return seconds * micros_per_second + value.microsecond;
}

// Whole seconds and microseconds of a double, the fraction rounded half to even as the usual
// timestamp conversions do (the fraction is scaled first, then rounded).
void split_seconds(double unix_seconds, std::int64_t& whole, int& micros) {
    if (!std::isfinite(unix_seconds))
        throw DateTimeError("timestamp is not finite");
    // Beyond year 9999 either way: refuse before the conversions below overflow.
    if (std::fabs(unix_seconds) > 3.0e11)
        throw DateTimeError("timestamp out of range");
    double int_part = 0.0;
    // modf gives the fraction the sign of the input, and nearbyint rounds in the current rounding
    // mode, ties to even under the default. For -0.5 the fraction scales to -500000, so one second
    // is borrowed: whole -1, micros 500000.
    double fraction = std::modf(unix_seconds, &int_part);
    fraction = std::nearbyint(fraction * 1e6);
    // A fraction such as 0.9999996 rounds to 1e6 and carries into the whole seconds, leaving 0
    // microseconds.
    if (fraction >= 1e6) {
        fraction -= 1e6;
        int_part += 1.0;
    } else if (fraction < 0) {
        fraction += 1e6;
        int_part -= 1.0;
    }
    whole = static_cast<std::int64_t>(int_part);
    micros = static_cast<int>(fraction);
}

DateTime local_fields(std::int64_t whole_seconds, int micros) {
    const auto t = static_cast<std::time_t>(whole_seconds);
    std::tm tm{};
    // localtime_r writes into the caller's tm, so no static buffer is shared between threads.
    if (localtime_r(&t, &tm) == nullptr)
        throw DateTimeError("timestamp out of range");
    DateTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    // A leap second reported as 60 is clamped to 59 to stay within the DateTime range.
    out.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    out.microsecond = micros;
    if (out.year < 1 || out.year > 9999)
        throw DateTimeError("date-time out of range");
    return out;
}

// Parser helpers over a string_view cursor.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    // Returns '\0' past the end, so take and at_digit simply fail there without a separate bounds
    // check.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    // Exactly `count` decimal digits.
    int digits(std::size_t count) {
        // Throws when fewer than count characters remain or any of them is not a digit; the
        // position moves only after all are read.
        if (pos_ + count > text_.size())
            fail();
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9')
                fail();
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    bool at_digit() const { return peek() >= '0' && peek() <= '9'; }
    // The message quotes the whole input, not just the point of failure.
    [[noreturn]] void fail() const { throw DateTimeError("invalid ISO date-time: '" + std::string(text_) + "'"); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string floating_form(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return floating_form_finite(value);
}

std::string floating_form_json(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    return floating_form_finite(value);
}

std::string group_thousands(long long value) {
    const bool negative = value < 0;
    // Negate in unsigned arithmetic so that LLONG_MIN works.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return group_digits(magnitude, negative);
}

std::string group_thousands(unsigned long long value) {
    return group_digits(value, false);
}

std::string fixed_decimals_form(double value, int decimals) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (decimals < 0 || decimals > 17)
        throw std::invalid_argument("decimals out of range");
    // to_chars formats the exact binary value, ties to even, and never looks at the locale.
    char buffer[400];
    // 400 chars cover the largest double's 309 integer digits plus sign, point and 17 decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string two_decimals_form(double value) {
    return fixed_decimals_form(value, 2);
}

double round_to(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    // Rounding through the decimal text keeps the tie rule exact: 2.675 is stored just below the
    // half, so its text is "2.67" and that is read back.
    const std::string text = fixed_decimals_form(value, decimals);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars drops the sign of "-0.00"; keep it.
    if (out == 0.0 && std::signbit(value))
        out = -0.0;
    return out;
}

double round_to_2(double value) {
    return round_to(value, 2);
}

// The offset is compared as a field, so the same instant with different offsets, or with and
// without one, is unequal.
bool DateTime::operator==(const DateTime& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second && microsecond == other.microsecond &&
           offset_seconds == other.offset_seconds;
}

std::string date_form(const DateTime& value) {
    std::string out;
    out.reserve(10);
    append_four(out, value.year);
    out.push_back('-');
    append_two(out, value.month);
    out.push_back('-');
    append_two(out, value.day);
    return out;
}

std::string time_form(const DateTime& value) {
    std::string out;
    out.reserve(15);
    append_two(out, value.hour);
    out.push_back(':');
    append_two(out, value.minute);
    out.push_back(':');
    append_two(out, value.second);
    append_fraction(out, value.microsecond);
    return out;
}

// Worked forms: -19800 gives "-05:30"; 3723 gives "+01:02:03" because the leftover 3 seconds add a
// third part.
std::string offset_form(const DateTime& value) {
    if (!value.offset_seconds)
        return {};
    int offset = *value.offset_seconds;
    std::string out;
    out.push_back(offset < 0 ? '-' : '+');
    if (offset < 0)
        offset = -offset;
    append_two(out, offset / 3600);
    out.push_back(':');
    append_two(out, offset / 60 % 60);
    if (offset % 60 != 0) {
        out.push_back(':');
        append_two(out, offset % 60);
    }
    return out;
}

std::string iso_form(const DateTime& value) {
    return date_time_form(value, 'T');
}

std::string display_form(const DateTime& value) {
    return date_time_form(value, ' ');
}

std::string seconds_form(const DateTime& value) {
    // A copy with zeroed microseconds and no offset, so date_time_form writes neither the fraction
    // nor the offset.
    DateTime whole = value;
    whole.microsecond = 0;
    whole.offset_seconds.reset();
    return date_time_form(whole, ' ');
}

std::string file_stamp_form(const DateTime& value) {
    std::string out;
    out.reserve(15);
    append_four(out, value.year);
    append_two(out, value.month);
    append_two(out, value.day);
    out.push_back('_');
    append_two(out, value.hour);
    append_two(out, value.minute);
    append_two(out, value.second);
    return out;
}

DateTime parse_iso_form(std::string_view text) {
    Cursor in(text);
    DateTime out;
    out.year = in.digits(4);
    if (!in.take('-'))
        in.fail();
    out.month = in.digits(2);
    if (!in.take('-'))
        in.fail();
    out.day = in.digits(2);
    // A bare date stops here and parses as midnight with no offset.
    if (!in.done()) {
        if (!in.take('T') && !in.take(' '))
            in.fail();
        out.hour = in.digits(2);
        if (!in.take(':'))
            in.fail();
        out.minute = in.digits(2);
        // Seconds are optional: "2024-01-01T08:00" parses with second 0.
        if (in.take(':')) {
            out.second = in.digits(2);
            if (in.take('.') || in.take(',')) {
                int scale = 100000;
                int count = 0;
                while (in.at_digit()) {
                    if (count == 6)
                        in.fail();
                    // Each digit is scaled by its place, so ".5" gives 500000 and ".123" gives
                    // 123000; a seventh digit fails.
                    out.microsecond += in.digits(1) * scale;
                    scale /= 10;
                    ++count;
                }
                if (count == 0)
                    in.fail();
            }
        }
        if (in.take('Z')) {
            out.offset_seconds = 0;
        } else if (in.peek() == '+' || in.peek() == '-') {
            // peek already saw '+' or '-', so if '-' is not taken the comma expression consumes
            // the '+' and gives 1.
            const int sign = in.take('-') ? -1 : (in.take('+'), 1);
            int offset = in.digits(2) * 3600;
            if (in.take(':')) {
                offset += in.digits(2) * 60;
                if (in.take(':'))
                    offset += in.digits(2);
            } else if (in.at_digit()) {
                // The compact "+0530" gives 5 * 3600 + 30 * 60 = 19800.
                offset += in.digits(2) * 60;
            }
            if (offset >= 86400)
                in.fail();
            out.offset_seconds = sign * offset;
        }
    }
    if (!in.done())
        in.fail();
    // A range error is rethrown through fail so the message quotes the input text.
    try {
        check_fields(out);
    } catch (const DateTimeError&) {
        in.fail();
    }
    return out;
}

DateTime utc_from_unix_microseconds(std::int64_t unix_microseconds) {
    DateTime out = fields_from_micros(unix_microseconds);
    out.offset_seconds = 0;
    return out;
}

DateTime local_from_unix_microseconds(std::int64_t unix_microseconds) {
    // Floored, so -1 microsecond is whole -1 with 999999 microseconds, keeping the fraction
    // non-negative.
    const std::int64_t whole = floor_div(unix_microseconds, micros_per_second);
    return local_fields(whole, static_cast<int>(unix_microseconds - whole * micros_per_second));
}

DateTime utc_from_unix_seconds(double unix_seconds) {
    std::int64_t whole = 0;
    int micros = 0;
    split_seconds(unix_seconds, whole, micros);
    // The 3.0e11-second bound in split_seconds keeps this product within int64.
    return utc_from_unix_microseconds(whole * micros_per_second + micros);
}

DateTime local_from_unix_seconds(double unix_seconds) {
    std::int64_t whole = 0;
    int micros = 0;
    split_seconds(unix_seconds, whole, micros);
    return local_fields(whole, micros);
}

std::int64_t to_unix_microseconds(const DateTime& value) {
    check_fields(value);
    if (value.offset_seconds) {
        // The offset is subtracted to reach UTC: 08:00 at +08:00 is 00:00 UTC.
        return micros_from_fields(value) - static_cast<std::int64_t>(*value.offset_seconds) * micros_per_second;
    }
    std::tm tm{};
    tm.tm_year = value.year - 1900;
    tm.tm_mon = value.month - 1;
    tm.tm_mday = value.day;
    tm.tm_hour = value.hour;
    tm.tm_min = value.minute;
    tm.tm_sec = value.second;
    // -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    tm.tm_yday = -1;  // stays -1 only when mktime fails
    const std::time_t t = std::mktime(&tm);
    // -1 is also a valid result, one second before the epoch, so failure is told apart by tm_yday,
    // which a successful mktime fills in.
    if (t == static_cast<std::time_t>(-1) && tm.tm_yday == -1) {
        throw DateTimeError("local date-time out of range");
    }
    return static_cast<std::int64_t>(t) * micros_per_second + value.microsecond;
}

double to_unix_seconds(const DateTime& value) {
    return static_cast<double>(to_unix_microseconds(value)) / 1e6;
}

namespace {
std::int64_t now_micros() {
    using namespace std::chrono;
    // duration_cast truncates the clock's finer ticks to whole microseconds.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

DateTime local_now() {
    return local_from_unix_microseconds(now_micros());
}

DateTime utc_now() {
    return utc_from_unix_microseconds(now_micros());
}

}  // namespace zelq
