/*
 * Turns the text form of each PostgreSQL result cell into a display string, picking a converter by
 * the cell's type OID in format_value and applying it cell by cell in format_rows. The small
 * readers in the anonymous namespace parse fixed-width digits, fractions, times, offsets and
 * interval times. Each one advances a position index passed by reference and returns false at the
 * first mismatch. Each typed converter either builds a new form or falls back to the server's text
 * unchanged, so a malformed or unfamiliar value is shown rather than rejected. The final rendering
 * is done by time_form, offset_form, seconds_form, parse_iso_form and floating_form.
 */
#include "postgresql_data_formatter.h"

#include "json_value.h"
#include "pg_type_oids.h"
#include "text_forms.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace zelq::hostlink {

namespace {

// Used both for SQL NULL cells and for a JSON null, so the two look the same in output.
constexpr const char* kNull = "[null]";

// Accepts only ASCII 0-9, regardless of locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`.
bool read_fixed(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    // Fails without moving pos when the text is too short or any of the digits is not 0-9; on
    // success pos moves past them. For "0930" with count 2 at pos 0, out is 9 and pos becomes 2.
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!is_digit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

// ".f" with 1 to 6 digits, as microseconds; nothing there gives 0.
bool read_fraction(std::string_view text, std::size_t& pos, int& microseconds) {
    // A missing fraction counts as success with 0. A dot with no digits after it, or more than six
    // digits, is a failure.
    microseconds = 0;
    if (pos >= text.size() || text[pos] != '.') {
        return true;
    }
    ++pos;
    int digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        if (++digits > 6) {
            return false;
        }
        microseconds = microseconds * 10 + (text[pos] - '0');
        ++pos;
    }
    if (digits == 0) {
        return false;
    }
    // Scales by the digits that were not given, so ".5" becomes 500000 and ".123456" stays 123456.
    for (int i = digits; i < 6; ++i) {
        microseconds *= 10;
    }
    return true;
}

// "HH:MM:SS[.ffffff]" at `pos`, hours 0..23.
bool read_time(std::string_view text, std::size_t& pos, DateTime& value) {
    // Each colon read is guarded against the end of the text first. On failure pos is left
    // wherever parsing stopped.
    if (!read_fixed(text, pos, 2, value.hour) || pos >= text.size() || text[pos++] != ':' ||
        !read_fixed(text, pos, 2, value.minute) || pos >= text.size() || text[pos++] != ':' ||
        !read_fixed(text, pos, 2, value.second) || !read_fraction(text, pos, value.microsecond)) {
        return false;
    }
    // Ranges are checked only after parsing, so "24:00:00" parses but is rejected here, and the
    // caller then shows the server's text.
    return value.hour <= 23 && value.minute <= 59 && value.second <= 59;
}

// "±HH[:MM[:SS]]" at `pos`, to the end of the text.
bool read_offset(std::string_view text, std::size_t& pos, int& offset_seconds) {
    // The sign is required; an offset without '+' or '-' fails.
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
        return false;
    }
    const int sign = text[pos++] == '-' ? -1 : 1;
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Minutes and seconds are optional: the loop stops cleanly when the text ends where a
        // colon would be, so "+05" and "+05:30" both parse.
        if (i > 0) {
            if (pos == text.size()) {
                break;
            }
            if (text[pos++] != ':') {
                return false;
            }
        }
        if (!read_fixed(text, pos, 2, parts[i])) {
            return false;
        }
    }
    // For "-05:30" the parts are 5, 30 and 0, and the result is -(5*3600 + 30*60) = -19800
    // seconds.
    offset_seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    // Any characters after the offset make the whole value fail.
    return pos == text.size();
}

// For TIME the text must end right after the time. For TIMETZ an offset must follow directly, with
// nothing after it. Any failure gives nullopt, so format_value keeps the server's text.
std::optional<std::string> time_display(std::string_view text, bool with_offset) {
    DateTime value;
    std::size_t pos = 0;
    if (!read_time(text, pos, value)) {
        return std::nullopt;
    }
    if (!with_offset) {
        return pos == text.size() ? std::optional<std::string>(time_form(value)) : std::nullopt;
    }
    int offset = 0;
    if (!read_offset(text, pos, offset)) {
        return std::nullopt;
    }
    value.offset_seconds = offset;
    return time_form(value) + offset_form(value);
}

// The quick check needs at least the 19 characters of "YYYY-MM-DD HH:MM:SS", with a dash at index
// 4, before the text goes to parse_iso_form. A DateTimeError from it also gives nullopt.
std::optional<std::string> timestamp_display(std::string_view text) {
    // Only four-digit years have the form; BC, infinity and longer years keep the server's text.
    if (text.size() < 19 || text[4] != '-') {
        return std::nullopt;
    }
    try {
        return seconds_form(parse_iso_form(text));
    } catch (const DateTimeError&) {
        return std::nullopt;
    }
}

// A parse error, an out-of-range value or any unread trailing character gives nullopt; otherwise
// floating_form renders the double.
std::optional<std::string> floating_display(std::string_view text) {
    double value = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return floating_form(value);
}

// A leading '+' is skipped by hand before from_chars reads the rest. An empty token, a lone "+",
// trailing text or a value outside int64 all fail.
bool read_signed_integer(std::string_view token, std::int64_t& out) {
    std::size_t start = (!token.empty() && token[0] == '+') ? 1 : 0;
    const char* first = token.data() + start;
    const char* last = token.data() + token.size();
    const auto [end, error] = std::from_chars(first, last, out);
    return error == std::errc() && end == last && first != last;
}

// "[±]H:MM:SS[.ffffff]" (hours of any length) as microseconds.
bool read_interval_time(std::string_view token, std::int64_t& microseconds) {
    std::size_t pos = 0;
    int sign = 1;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) {
        sign = token[pos++] == '-' ? -1 : 1;
    }
    std::int64_t hours = 0;
    const std::size_t hours_start = pos;
    while (pos < token.size() && is_digit(token[pos])) {
        hours = hours * 10 + (token[pos++] - '0');
        if (pos - hours_start > 10) {  // the server's limit is 2562047788 hours
            return false;
        }
    }
    int minutes = 0;
    int seconds = 0;
    int fraction = 0;
    // Needs at least one hour digit, then a colon, two-digit minutes, a colon, two-digit seconds,
    // an optional fraction and nothing after. Minutes and seconds are not range-checked here.
    if (pos == hours_start || pos >= token.size() || token[pos++] != ':' || !read_fixed(token, pos, 2, minutes) ||
        pos >= token.size() || token[pos++] != ':' || !read_fixed(token, pos, 2, seconds) ||
        !read_fraction(token, pos, fraction) || pos != token.size()) {
        return false;
    }
    // The sign applies to the whole duration: "-1:02:03.5" gives -(3723 * 1000000 + 500000) =
    // -3723500000.
    microseconds = sign * (((hours * 60 + minutes) * 60 + seconds) * 1000000 + fraction);
    return true;
}

}  // namespace

// The special values pass through as sent. Any other text is split into a digit string and a
// power-of-ten exponent that drops by one per fraction digit, so "123.4500" becomes digits
// "1234500" with exponent -4.
std::string PostgreSQLDataFormatter::numeric_form(std::string_view text) {
    if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
        return std::string(text);
    }
    std::size_t pos = 0;
    std::string sign;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        if (text[pos] == '-') {
            sign = "-";
        }
        ++pos;
    }
    std::string digits;
    long long exponent = 0;
    bool any_digit = false;
    while (pos < text.size() && is_digit(text[pos])) {
        digits.push_back(text[pos++]);
        any_digit = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) {
            digits.push_back(text[pos++]);
            --exponent;
            any_digit = true;
        }
    }
    // Text with no digits, or with anything beyond [sign]digits[.digits] such as an exponent part,
    // is returned unchanged.
    if (!any_digit || pos != text.size()) {
        return std::string(text);
    }
    // Leading zeros are dropped but trailing zeros are kept, since they carry the scale. All zeros
    // collapse to "0" and the exponent is left as it was.
    const std::size_t first_significant = digits.find_first_not_of('0');
    digits = first_significant == std::string::npos ? "0" : digits.substr(first_significant);
    const long long length = static_cast<long long>(digits.size());
    // adjusted is the exponent of the leading digit. For 0.0000001 the digits are "1" and the
    // exponent is -7, so adjusted = -7 + 1 - 1 = -7.
    const long long adjusted = exponent + length - 1;

    // The exponent is never positive here, because only fraction digits change it. Plain notation
    // is used unless the leading digit is below 1E-6.
    if (exponent <= 0 && adjusted >= -6) {
        if (exponent == 0) {
            return sign + digits;
        }
        // point is where the decimal point falls in digits. "1234500" with exponent -4 gives point
        // 3, which is "123.4500". A point at or before zero pads with zeros, so "5" with exponent
        // -3 gives "0.005".
        const long long point = length + exponent;
        if (point > 0) {
            return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
                   digits.substr(static_cast<std::size_t>(point));
        }
        return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    // Scientific form is one digit, then the rest after a point, then E with an explicit sign. So
    // 0.0000001 gives "1E-7" and 0.00000012 gives "1.2E-7".
    std::string out = sign + digits.substr(0, 1);
    if (length > 1) {
        out += "." + digits.substr(1);
    }
    out += adjusted < 0 ? "E-" : "E+";
    out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
    return out;
}

// Reads tokens separated by spaces. A token with a colon is a time part. Any other token must be
// an integer followed by a unit token: year(s), mon(s) or day(s). Anything else, or no parts at
// all, returns the server's text unchanged.
std::string PostgreSQLDataFormatter::interval_form(std::string_view text) {
    constexpr std::int64_t kMicrosPerDay = static_cast<std::int64_t>(86400) * 1000000;
    // Years, months and days as whole days; the time part in microseconds. Both fit in 64 bits
    // for every interval the server holds.
    std::int64_t total_days = 0;
    std::int64_t time_micros = 0;
    bool any_part = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view token = text.substr(pos, end - pos);
        // After the last token pos ends one past the text's end; the loop condition and the unit
        // check below rely on that.
        pos = end + 1;
        if (token.find(':') != std::string_view::npos) {
            std::int64_t micros = 0;
            if (!read_interval_time(token, micros)) {
                return std::string(text);
            }
            time_micros += micros;
            any_part = true;
            continue;
        }
        std::int64_t count = 0;
        // pos > text.size() means the count was the last token, with no unit after it.
        if (!read_signed_integer(token, count) || pos > text.size()) {
            return std::string(text);
        }
        std::size_t unit_end = text.find(' ', pos);
        if (unit_end == std::string_view::npos) {
            unit_end = text.size();
        }
        const std::string_view unit = text.substr(pos, unit_end - pos);
        pos = unit_end + 1;
        std::int64_t days_per_unit = 0;
        if (unit == "year" || unit == "years") {
            days_per_unit = 365;
        } else if (unit == "mon" || unit == "mons") {
            days_per_unit = 30;
        } else if (unit == "day" || unit == "days") {
            days_per_unit = 1;
        } else {
            return std::string(text);
        }
        // Counts beyond plus or minus 10^12 give back the server's text, which keeps count * 365
        // within 64 bits.
        if (count > 1000000000000LL || count < -1000000000000LL) {
            return std::string(text);
        }
        total_days += count * days_per_unit;
        any_part = true;
    }
    if (!any_part) {
        return std::string(text);
    }

    // Whole days from the time part join the unit days. A negative remainder borrows one day, so
    // -1 second becomes -1 day plus 23:59:59.
    std::int64_t days = total_days + time_micros / kMicrosPerDay;
    std::int64_t remainder = time_micros % kMicrosPerDay;
    if (remainder < 0) {
        remainder += kMicrosPerDay;
        days -= 1;
    }
    const long long micros = remainder;
    const long long seconds_of_day = micros / 1000000;
    const long long fraction = micros % 1000000;

    std::string out;
    // A zero day count is left out entirely, giving output like "0:00:01.500000". Hours are not
    // padded.
    if (days != 0) {
        out = std::to_string(days) + ((days == 1 || days == -1) ? " day, " : " days, ");
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", seconds_of_day / 3600, (seconds_of_day / 60) % 60,
                  seconds_of_day % 60);
    out += buffer;
    // The fraction is printed only when it is nonzero, and then always with six digits.
    if (fraction != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06lld", fraction);
        out += buffer;
    }
    return out;
}

// Any exception while parsing shows the server's text. A top-level string is shown without quotes,
// a real goes through floating_form, and integers keep their exact digits through integer_text.
std::string PostgreSQLDataFormatter::json_form(std::string_view text) {
    JsonValue value;
    try {
        value = parse_json(text);
    } catch (const std::exception&) {
        return std::string(text);
    }
    switch (value.kind()) {
        case JsonValue::Kind::null:
            return kNull;
        case JsonValue::Kind::boolean:
            return value.as_bool() ? "true" : "false";
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            return value.integer_text();
        case JsonValue::Kind::real:
            return floating_form(value.as_double());
        case JsonValue::Kind::string:
            return value.as_string();
        case JsonValue::Kind::array:
        case JsonValue::Kind::object:
            return write_json_compact(value);
    }
    // Reached only if kind() returns a value none of the cases names.
    return std::string(text);
}

// A missing text means SQL NULL. The JSON, NUMERIC and INTERVAL converters always return a string.
// The others give nullopt on failure, and the last line then shows the server's text. A BOOL other
// than "t" or "f", and every type without a case, also falls through to the text.
std::string PostgreSQLDataFormatter::format_value(const db_value& value) {
    if (!value.text) {
        return kNull;
    }
    const std::string_view text = *value.text;
    std::optional<std::string> shown;
    switch (value.type) {
        case pg_oid::BOOL:
            if (text == "t" || text == "f") {
                shown = text == "t" ? "true" : "false";
            }
            break;
        case pg_oid::JSON:
        case pg_oid::JSONB:
            return json_form(text);
        case pg_oid::TIMESTAMP:
        case pg_oid::TIMESTAMPTZ:
            shown = timestamp_display(text);
            break;
        case pg_oid::FLOAT4:
        case pg_oid::FLOAT8:
            shown = floating_display(text);
            break;
        case pg_oid::NUMERIC:
            return numeric_form(text);
        case pg_oid::TIME:
            shown = time_display(text, false);
            break;
        case pg_oid::TIMETZ:
            shown = time_display(text, true);
            break;
        case pg_oid::INTERVAL:
            return interval_form(text);
        default:
            break;
    }
    return shown ? std::move(*shown) : std::string(text);
}

// Rows and cells keep their order. Each cell is formatted on its own, so one malformed value never
// changes the others.
std::vector<formatted_row> PostgreSQLDataFormatter::format_rows(const std::vector<db_row>& rows) {
    std::vector<formatted_row> formatted;
    formatted.reserve(rows.size());
    for (const db_row& row : rows) {
        formatted_row out;
        out.reserve(row.size());
        for (const db_value& value : row) {
            out.push_back(format_value(value));
        }
        formatted.push_back(std::move(out));
    }
    return formatted;
}

}  // namespace zelq::hostlink
