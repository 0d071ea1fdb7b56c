#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A JSON value that keeps the order of object members and the difference between integers
// (1) and reals (1.0), with a reader and the three text forms the system writes.
namespace zelq {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;

// An object: its members in insertion (or reading) order. Keys are unique: `set` replaces the
// value of an existing key in place, as the reader does for a repeated key.
class JsonObject {
public:
    using iterator = std::vector<JsonMember>::iterator;
    using const_iterator = std::vector<JsonMember>::const_iterator;

    JsonObject() = default;
    JsonObject(std::initializer_list<JsonMember> members);  // later duplicates replace

    // nullptr when the key is absent.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Throws JsonTypeError naming the key when it is absent.
    const JsonValue& at(std::string_view key) const;
    JsonValue& at(std::string_view key);
    // The value of `key`, appended as null when absent.
    JsonValue& operator[](std::string_view key);
    // Replaces the value of an existing key (position kept) or appends the member.
    void set(std::string key, JsonValue value);
    // Appends without looking for the key; the caller makes sure it is new.
    void push_back(std::string key, JsonValue value);
    // Removes the member; false when it was absent.
    bool erase(std::string_view key);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    iterator begin() { return members_.begin(); }
    iterator end() { return members_.end(); }
    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    const std::vector<JsonMember>& members() const { return members_; }

    bool operator==(const JsonObject& other) const;  // same members in the same order
    bool operator!=(const JsonObject& other) const { return !(*this == other); }

private:
    std::vector<JsonMember> members_;
};

// Thrown when a value is read as a kind it does not hold, or a required key is missing.
class JsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by parse_json for malformed input. what() is "<reason>: line L column C (char N)";
// line and column count from 1, the column and N in characters (code points) from the start.
class JsonParseError : public std::runtime_error {
public:
    JsonParseError(const std::string& reason, std::size_t byte_offset, std::size_t line, std::size_t column,
                   std::size_t char_offset);
    const std::string& reason() const { return reason_; }
    std::size_t byte_offset() const { return byte_offset_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    std::size_t char_offset() const { return char_offset_; }

private:
    std::string reason_;
    std::size_t byte_offset_;
    std::size_t line_;
    std::size_t column_;
    std::size_t char_offset_;
};

class JsonValue {
public:
    enum class Kind {
        null,
        boolean,
        integer,      // fits in int64
        big_integer,  // an integer outside int64, kept as its decimal text ("-" and digits)
        real,         // double, also NaN and the infinities
        string,       // UTF-8
        array,
        object,
    };

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : data_(value) {}
    // Every integral type except bool; unsigned values above INT64_MAX become big integers.
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    JsonValue(T value) : data_(from_integral(value)) {}
    JsonValue(double value) : data_(value) {}
    JsonValue(float value) : data_(static_cast<double>(value)) {}
    JsonValue(const char* value) : data_(std::string(value)) {}
    JsonValue(std::string value) : data_(std::move(value)) {}
    JsonValue(std::string_view value) : data_(std::string(value)) {}
    JsonValue(JsonArray value) : data_(std::move(value)) {}
    JsonValue(JsonObject value) : data_(std::move(value)) {}

    // An integer of any size from its decimal text (optional "-", digits, no leading zeros
    // unless it is "0"); values that fit in int64 become Kind::integer. Throws JsonTypeError
    // for other text.
    static JsonValue integer_from_text(std::string_view digits);

    Kind kind() const;
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    // integer or big_integer
    bool is_integer() const { return kind() == Kind::integer || kind() == Kind::big_integer; }
    bool is_real() const { return kind() == Kind::real; }
    bool is_number() const { return is_integer() || is_real(); }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Each throws JsonTypeError when the value is of another kind.
    bool as_bool() const;
    std::int64_t as_int64() const;  // Kind::integer only
    // Kind::real, or an integer converted to the nearest double (big integers too).
    double as_double() const;
    // The decimal text of an integer of either kind.
    std::string integer_text() const;
    const std::string& as_string() const;
    const JsonArray& as_array() const;
    JsonArray& as_array();
    const JsonObject& as_object() const;
    JsonObject& as_object();

    // Object member lookup; nullptr when this is no object or the key is absent.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);

    // Deep equality; reals compare by value except that NaN equals NaN; 1 and 1.0 differ.
    bool operator==(const JsonValue& other) const;
    bool operator!=(const JsonValue& other) const { return !(*this == other); }

private:
    struct BigInteger {
        std::string digits;
        bool operator==(const BigInteger& other) const { return digits == other.digits; }
    };
    using Data =
        std::variant<std::nullptr_t, bool, std::int64_t, BigInteger, double, std::string, JsonArray, JsonObject>;

    template <class T>
    static Data from_integral(T value) {
        if constexpr (std::is_unsigned_v<T>) {
            if (static_cast<unsigned long long>(value) > static_cast<unsigned long long>(INT64_MAX)) {
                return BigInteger{std::to_string(static_cast<unsigned long long>(value))};
            }
        }
        return static_cast<std::int64_t>(value);
    }

    Data data_{nullptr};
};

// Reads one JSON text (UTF-8; surrounding white space allowed, nothing else after the value).
// Accepts the bare tokens NaN, Infinity and -Infinity as reals. Numbers with a fraction or an
// exponent become reals (overflow gives ±inf, underflow ±0.0); others become integers, of any
// size. Object members keep their order; a repeated key keeps its first position and takes
// the last value. Throws JsonParseError on malformed text or invalid UTF-8.
JsonValue parse_json(std::string_view text);

// A JSON list of the texts, in order.
JsonArray json_text_list(const std::vector<std::string>& texts);

// Compact display text: no blank or line break anywhere, "," between items and ":" after a
// key. Integers in decimal, reals in floating_form ("1.5", "1.0", "1e+16"; non-finite reals as
// NaN, Infinity, -Infinity), strings escaped as json_quote does.
std::string write_json_compact(const JsonValue& value);

// One line with ", " between items and ": " after a key (the default separators of the
// usual JSON writers); otherwise as write_json_compact.
std::string write_json_line(const JsonValue& value);

// Indented document: two blanks per level, every member and element on a line of its own,
// "name": value, a "," ending every line followed by a further item, closing brackets on a
// line of their own at the opener's indentation, empty containers as {} and [], no line break
// after the last bracket. `newline` separates the lines. Numbers and strings as in
// write_json_compact; a top-level scalar is written alone.
std::string write_json_document(const JsonValue& value, std::string_view newline = "\n");

// A string as a JSON string literal: in double quotes; '"' and '\' escaped with a backslash;
// \n \r \t \b \f for those five; other characters below U+0020 as \u00xx (lower-case hex);
// everything else, non-ASCII and U+007F included, copied unchanged.
std::string json_quote(std::string_view text);

}  // namespace zelq
