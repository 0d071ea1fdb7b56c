/*
 * Converts one exported value into what a database column of a given type takes.
 * convert_value_by_type first maps null and the null words to null. It then picks integer, real,
 * boolean or text conversion by exact membership of the type name in fixed tables. The text
 * parsers trim blanks and take one optional sign, and reject anything else by returning nullopt,
 * which the converters turn into null. Only an infinite real headed for an integer column throws.
 */
#include "value_conversion.h"

#include <text_forms.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace zelq::bundleload {

using zelq::JsonValue;

namespace {

// Matched by exact equality in listed, so case and spacing must agree: "INTEGER" or "double
// precision" are not found.
constexpr std::string_view kIntegerTypes[] = {"integer", "int4", "bigint", "int8", "smallint", "int2"};
constexpr std::string_view kFloatingTypes[] = {"real", "float4", "double precision", "float8", "numeric"};
constexpr std::string_view kTrueWords[] = {"true", "t", "1", "yes", "y"};
constexpr std::string_view kFalseWords[] = {"false", "f", "0", "no", "n"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
    for (const auto& entry : names) {
        if (entry == name)
            return true;
    }
    return false;
}

// Only strings qualify, and case matters: "Null" is no null word and stays text.
bool is_null_word(const JsonValue& value) {
    if (!value.is_string())
        return false;
    const std::string& text = value.as_string();
    return text == "NULL" || text == "[null]" || text == "null" || text.empty();
}

// An all-blank text gives an empty view, which both parsers then reject.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Example " -007 ": trimming gives "-007", the sign is taken, the first nonzero digit is at 2, so
// "7" becomes "-7" and is handed to JsonValue::integer_from_text. "-000" gives 0 with the sign
// dropped. "+", "1.0" and "12 34" all give nullopt.
std::optional<JsonValue> integer_from_text(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const auto significant = text.find_first_not_of('0');
    if (significant == std::string_view::npos)
        return JsonValue(0);
    std::string digits(text.substr(significant));
    if (negative)
        digits.insert(digits.begin(), '-');
    return JsonValue::integer_from_text(digits);
}

// std::from_chars takes a leading '-' but not '+'. Stripping one sign here lets "+1.5" parse, and
// the second check rejects doubled signs such as "+-1". Trailing characters make the parse fail.
std::optional<double> real_from_text(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size())
        return std::nullopt;
    // On out of range, from_chars leaves `value` unset, so it is chosen here. A '-' after the
    // exponent letter ("1e-999") means underflow and gives 0; otherwise ("1e999") it gives
    // infinity. The sign is applied afterwards, so "-1e999" gives negative infinity.
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a decimal reader does.
        const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                          text.find('-', text.find_first_of("eE")) != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Integers of either width pass unchanged and booleans give 1 or 0. Strings use the strict parser,
// and null or structured values give null.
JsonValue to_integer(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            return value;
        case JsonValue::Kind::boolean:
            return JsonValue(value.as_bool() ? 1 : 0);
        case JsonValue::Kind::real: {
            const double real = value.as_double();
            if (std::isnan(real))
                return JsonValue();
            // Reals truncate toward zero: 3.9 gives 3 and -3.9 gives -3. NaN gives null, and only
            // infinity throws.
            if (std::isinf(real)) {
                throw InvalidValueError("无法把无穷大转换为整数");
            }
            const double truncated = std::trunc(real);
            // ±9.2e18 stays inside int64's range, so the cast cannot overflow. Larger integral
            // doubles are printed in full with %.0f, which the 400-byte buffer holds for any
            // finite double, and are read back as big integers.
            if (truncated >= -9.2e18 && truncated <= 9.2e18) {
                return JsonValue(static_cast<std::int64_t>(truncated));
            }
            char digits[400];
            std::snprintf(digits, sizeof digits, "%.0f", truncated);
            return JsonValue::integer_from_text(digits);
        }
        case JsonValue::Kind::string: {
            auto integer = integer_from_text(value.as_string());
            return integer ? *integer : JsonValue();
        }
        default:
            return JsonValue();
    }
}

// Reals pass unchanged, integers go through as_double, and booleans give 1.0 or 0.0. Strings use
// real_from_text, so "inf" and "nan" are also read, as from_chars accepts them.
JsonValue to_real(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::real:
            return value;
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            return JsonValue(value.as_double());
        case JsonValue::Kind::boolean:
            return JsonValue(value.as_bool() ? 1.0 : 0.0);
        case JsonValue::Kind::string: {
            auto real = real_from_text(value.as_string());
            return real ? JsonValue(*real) : JsonValue();
        }
        default:
            return JsonValue();
    }
}

// This text form also feeds to_boolean. Null prints as "None" and booleans as "True"/"False";
// arrays and records become one line of JSON.
std::string text_form(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::string:
            return value.as_string();
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            return value.integer_text();
        case JsonValue::Kind::real:
            return zelq::floating_form(value.as_double());
        case JsonValue::Kind::boolean:
            return value.as_bool() ? "True" : "False";
        case JsonValue::Kind::null:
            return "None";
        default:
            return zelq::write_json_line(value);
    }
}

// The text form is lower-cased but not trimmed, so "TRUE" and "Yes" match while " yes " gives
// null. Integer 1 becomes "1" and reads as true; 2 gives null.
JsonValue to_boolean(const JsonValue& value) {
    if (value.is_bool())
        return value;
    std::string text = text_form(value);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (listed(kTrueWords, text))
        return JsonValue(true);
    if (listed(kFalseWords, text))
        return JsonValue(false);
    return JsonValue();
}

}  // namespace

// The null check runs before the type is looked at, so "NULL" becomes null even for a text column.
// An unlisted type, including "BOOLEAN" in upper case, gets the text form.
JsonValue convert_value_by_type(const JsonValue& value, std::string_view column_type) {
    if (value.is_null() || is_null_word(value))
        return JsonValue();
    if (listed(kIntegerTypes, column_type))
        return to_integer(value);
    if (listed(kFloatingTypes, column_type))
        return to_real(value);
    if (column_type == "boolean")
        return to_boolean(value);
    return JsonValue(text_form(value));
}

}  // namespace zelq::bundleload
