/*
 * Holds a JSON value model together with its reader and writers. JsonObject keeps its members in
 * insertion order in a sequence and looks them up by linear scan. JsonValue is a variant whose
 * typed accessors throw JsonTypeError on a kind mismatch. parse_json runs rapidjson's iterative
 * reader with numbers delivered as text into JsonBuilder, which builds the tree on a stack of open
 * containers. When a number exceeds the range of a double, parse_json re-reads the text with that
 * number patched out. The writers walk the tree recursively and share one quoting routine and one
 * scalar formatter.
 */
#include "json_value.h"

#include "text_forms.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace zelq {

// ---------------------------------------------------------------------------------------
// JsonObject
// ---------------------------------------------------------------------------------------

JsonObject::JsonObject(std::initializer_list<JsonMember> members) {
    // Goes through set(), so a repeated key keeps its first position and takes the last value; for
    // example, {{"a",1},{"a",2}} yields one member "a" holding 2.
    for (const JsonMember& member : members)
        set(member.first, member.second);
}

// The first member with a matching key wins; later duplicates made by push_back are never found.
const JsonValue* JsonObject::find(std::string_view key) const {
    for (const JsonMember& member : members_) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
    for (JsonMember& member : members_) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

const JsonValue& JsonObject::at(std::string_view key) const {
    if (const JsonValue* value = find(key))
        return *value;
    // A missing key is reported as JsonTypeError, the same error type as a kind mismatch.
    throw JsonTypeError("JSON object has no member '" + std::string(key) + "'");
}

JsonValue& JsonObject::at(std::string_view key) {
    if (JsonValue* value = find(key))
        return *value;
    throw JsonTypeError("JSON object has no member '" + std::string(key) + "'");
}

// A missing key is appended as a null member at the end, so reading through [] can grow the
// object.
JsonValue& JsonObject::operator[](std::string_view key) {
    if (JsonValue* value = find(key))
        return *value;
    members_.emplace_back(std::string(key), JsonValue());
    return members_.back().second;
}

// Replaces the value of the first match in place, so the member keeps its position.
void JsonObject::set(std::string key, JsonValue value) {
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

// Appends without checking for the key, so duplicates are possible; find, set and erase only ever
// reach the first of them.
void JsonObject::push_back(std::string key, JsonValue value) {
    members_.emplace_back(std::move(key), std::move(value));
}

// Removes only the first matching member and reports whether one was found.
bool JsonObject::erase(std::string_view key) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

bool JsonObject::operator==(const JsonObject& other) const {
    // Comparison is order-sensitive, so {"a","b"} and {"b","a"} with the same values are unequal.
    return members_ == other.members_;
}

// ---------------------------------------------------------------------------------------
// JsonValue
// ---------------------------------------------------------------------------------------

namespace {

const char* kind_name(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return "boolean";
        case JsonValue::Kind::integer:
            return "integer";
        // Big integers are reported as "integer" so error messages do not expose the split
        // storage.
        case JsonValue::Kind::big_integer:
            return "integer";
        case JsonValue::Kind::real:
            return "real";
        case JsonValue::Kind::string:
            return "string";
        case JsonValue::Kind::array:
            return "array";
        case JsonValue::Kind::object:
            return "object";
    }
    return "value";
}

// Marked noreturn so that each accessor can end with this call without a return statement.
[[noreturn]] void wrong_kind(JsonValue::Kind actual, const char* wanted) {
    throw JsonTypeError(std::string("JSON value is ") + kind_name(actual) + ", not " + wanted);
}

// Accepts an optional minus sign followed by digits with no leading zero except a lone "0". For
// example, "-0" and "42" pass, while "007", "-", "" and "1.0" fail.
bool is_integer_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i >= text.size())
        return false;
    if (text[i] == '0' && i + 1 != text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// strtod in the "C" locale, whatever the process locale is.
double parse_double_c(const std::string& text) {
    // Created once and reused for every call, so the decimal point is always '.' whatever locale
    // the process has set.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

JsonValue JsonValue::integer_from_text(std::string_view digits) {
    if (!is_integer_text(digits)) {
        throw JsonTypeError("not an integer text: '" + std::string(digits) + "'");
    }
    std::int64_t value = 0;
    // The whole digit text must fit in int64 for the compact form. For example,
    // "9223372036854775807" fits, but "9223372036854775808" overflows and is kept as its digits.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    JsonValue out;
    if (result.ec == std::errc()) {
        out.data_ = value;
    } else {
        out.data_ = BigInteger{std::string(digits)};
    }
    return out;
}

JsonValue::Kind JsonValue::kind() const {
    // Relies on the variant's alternative order (null, bool, int64, BigInteger, double, string,
    // array, object); reordering the variant means updating these indexes.
    switch (data_.index()) {
        case 0:
            return Kind::null;
        case 1:
            return Kind::boolean;
        case 2:
            return Kind::integer;
        case 3:
            return Kind::big_integer;
        case 4:
            return Kind::real;
        case 5:
            return Kind::string;
        case 6:
            return Kind::array;
        default:
            return Kind::object;
    }
}

bool JsonValue::as_bool() const {
    if (const bool* value = std::get_if<bool>(&data_))
        return *value;
    wrong_kind(kind(), "boolean");
}

std::int64_t JsonValue::as_int64() const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&data_))
        return *value;
    // A big integer gets its own message naming its digits rather than a kind mismatch.
    if (kind() == Kind::big_integer) {
        throw JsonTypeError("JSON integer " + std::get<BigInteger>(data_).digits + " does not fit in 64 bits");
    }
    wrong_kind(kind(), "integer");
}

double JsonValue::as_double() const {
    if (const double* value = std::get_if<double>(&data_))
        return *value;
    if (const std::int64_t* value = std::get_if<std::int64_t>(&data_)) {
        return static_cast<double>(*value);
    }
    // Parses the kept digits, so precision beyond what a double holds is lost, and digits past the
    // double range become infinity.
    if (const BigInteger* value = std::get_if<BigInteger>(&data_)) {
        return parse_double_c(value->digits);
    }
    wrong_kind(kind(), "number");
}

// Gives the exact digits for both integer forms, which the writers use so big integers round-trip
// unchanged.
std::string JsonValue::integer_text() const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&data_)) {
        return std::to_string(*value);
    }
    if (const BigInteger* value = std::get_if<BigInteger>(&data_))
        return value->digits;
    wrong_kind(kind(), "integer");
}

const std::string& JsonValue::as_string() const {
    if (const std::string* value = std::get_if<std::string>(&data_))
        return *value;
    wrong_kind(kind(), "string");
}

const JsonArray& JsonValue::as_array() const {
    if (const JsonArray* value = std::get_if<JsonArray>(&data_))
        return *value;
    wrong_kind(kind(), "array");
}

JsonArray& JsonValue::as_array() {
    if (JsonArray* value = std::get_if<JsonArray>(&data_))
        return *value;
    wrong_kind(kind(), "array");
}

const JsonObject& JsonValue::as_object() const {
    if (const JsonObject* value = std::get_if<JsonObject>(&data_))
        return *value;
    wrong_kind(kind(), "object");
}

JsonObject& JsonValue::as_object() {
    if (JsonObject* value = std::get_if<JsonObject>(&data_))
        return *value;
    wrong_kind(kind(), "object");
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const JsonObject* object = std::get_if<JsonObject>(&data_);
    // A non-object gives nullptr rather than throwing, unlike as_object().
    return object ? object->find(key) : nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    JsonObject* object = std::get_if<JsonObject>(&data_);
    return object ? object->find(key) : nullptr;
}

bool JsonValue::operator==(const JsonValue& other) const {
    // Different kinds are never equal, so the integer 1 and the real 1.0 compare unequal.
    if (data_.index() != other.data_.index())
        return false;
    if (const double* value = std::get_if<double>(&data_)) {
        const double other_value = std::get<double>(other.data_);
        // NaN counts as equal to NaN so that a value holding NaN compares equal to a copy of
        // itself.
        if (std::isnan(*value))
            return std::isnan(other_value);
        return *value == other_value;
    }
    return data_ == other.data_;
}

// ---------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------

JsonParseError::JsonParseError(const std::string& reason, std::size_t byte_offset, std::size_t line, std::size_t column,
                               std::size_t char_offset)
    : std::runtime_error(reason + ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
                         std::to_string(char_offset) + ")"),
      reason_(reason),
      byte_offset_(byte_offset),
      line_(line),
      column_(column),
      char_offset_(char_offset) {}

namespace {

// Counts open containers; opening the 1001st nested container stops the reader with "Nesting too
// deep".
constexpr std::size_t max_nesting_depth = 1000;

// Builds a JsonValue from the reader's events.
class JsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
public:
    // Each handler returns true to continue. A false return stops the reader with
    // kParseErrorTermination, and failure_ then carries the reason.
    bool Null() { return add(JsonValue()); }
    bool Bool(bool value) { return add(JsonValue(value)); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        // Every number takes the next ordinal, including the ones that get overridden, so ordinals
        // match the order of number tokens in the text.
        const auto override_value = overrides_.find(number_count_++);
        if (override_value != overrides_.end())
            return add(override_value->second);
        return add(number(std::string_view(text, length)));
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return add(JsonValue(std::string(text, length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        // The key waits on the innermost level until its value arrives in add().
        levels_.back().key.assign(text, length);
        return true;
    }
    bool StartObject() { return open(JsonObject()); }
    bool EndObject(rapidjson::SizeType /*count*/) { return close(); }
    bool StartArray() { return open(JsonArray()); }
    bool EndArray(rapidjson::SizeType /*count*/) { return close(); }

    JsonValue take_root() { return std::move(root_); }
    const std::string& failure() const { return failure_; }
    // Numbers seen so far; the next one has this ordinal.
    std::size_t number_count() const { return number_count_; }
    // The value to use for the number of `ordinal` in place of its text.
    void override_number(std::size_t ordinal, JsonValue value) { overrides_[ordinal] = std::move(value); }
    // overrides_ is kept on purpose: a re-read of the patched text numbers its tokens the same
    // way, so the saved values land on the same ordinals.
    void reset() {
        levels_.clear();
        root_ = JsonValue();
        failure_.clear();
        number_count_ = 0;
    }

private:
    struct Level {
        JsonValue container;
        std::string key;                                     // objects: the pending key
        std::unordered_map<std::string, std::size_t> index;  // objects: key -> position
    };

    static JsonValue number(std::string_view text) {
        if (text == "NaN" || text == "-NaN")
            return JsonValue(std::nan(""));
        if (text == "Infinity" || text == "Inf")
            return JsonValue(HUGE_VAL);
        if (text == "-Infinity" || text == "-Inf")
            return JsonValue(-HUGE_VAL);
        // Text without '.', 'e' or 'E' becomes an integer, so "100" is an integer while "1e2" is
        // the real 100.0.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            return JsonValue::integer_from_text(text);
        }
        return JsonValue(parse_double_c(std::string(text)));
    }

    bool open(JsonValue container) {
        if (levels_.size() >= max_nesting_depth) {
            failure_ = "Nesting too deep";
            return false;
        }
        levels_.push_back(Level{std::move(container), {}, {}});
        return true;
    }

    bool close() {
        // The finished container is handed to add(), which puts it in its parent or, at the
        // outermost level, makes it the root.
        JsonValue done = std::move(levels_.back().container);
        levels_.pop_back();
        return add(std::move(done));
    }

    bool add(JsonValue value) {
        if (levels_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Level& level = levels_.back();
        if (level.container.is_array()) {
            level.container.as_array().push_back(std::move(value));
            return true;
        }
        JsonObject& object = level.container.as_object();
        // A per-object map from key to position finds repeated keys without scanning the members.
        const auto found = level.index.find(level.key);
        if (found != level.index.end()) {
            // A repeated key keeps its first place and takes the last value.
            object.begin()[static_cast<std::ptrdiff_t>(found->second)].second = std::move(value);
        } else {
            // The position is taken before the push, so it is the index the new member gets.
            level.index.emplace(level.key, object.size());
            object.push_back(std::move(level.key), std::move(value));
        }
        // Cleared so that the next value in this object needs a fresh Key event.
        level.key.clear();
        return true;
    }

    std::vector<Level> levels_;
    JsonValue root_;
    std::string failure_;
    std::size_t number_count_ = 0;
    std::unordered_map<std::size_t, JsonValue> overrides_;
};

// Length of the JSON number token at the start of `text` (0 when there is none).
std::size_t number_token_length(std::string_view text) {
    // Follows the JSON number grammar without checking leading zeros. For example, "1.5e+300]"
    // gives 8, while "1." and "-" give 0.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (!digits())
        return 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return 0;
    }
    return i;
}

[[noreturn]] void throw_parse_error(std::string_view text, std::string reason, std::size_t byte_offset) {
    if (byte_offset > text.size())
        byte_offset = text.size();
    std::size_t chars = 0;
    std::size_t line = 1;
    std::size_t line_start_chars = 0;  // character offset just after the last newline
    for (std::size_t i = 0; i < byte_offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;  // continuation byte
        ++chars;
        if (c == '\n') {
            ++line;
            line_start_chars = chars;
        }
    }
    // Trailing periods are dropped so that the reason reads cleanly before the appended ": line …
    // column …".
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    throw JsonParseError(reason, byte_offset, line, chars - line_start_chars + 1, chars);
}

}  // namespace

JsonValue parse_json(std::string_view text) {
    // Numbers arrive as text so that integers keep every digit, and the iterative mode keeps deep
    // nesting off the call stack.
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    JsonBuilder builder;
    // The reader refuses numbers beyond the range of a double even when it hands over their
    // text. Such a number is read here instead, blanked out in a copy of the text (same length,
    // so positions stay) and the text read again with the number's value put in its place.
    std::string patched;
    std::string_view current = text;
    while (true) {
        rapidjson::MemoryStream stream(current.data(), current.size());
        rapidjson::Reader reader;
        rapidjson::ParseResult result;
        try {
            result = reader.Parse<flags>(stream, builder);
        } catch (const JsonTypeError& error) {
            throw_parse_error(text, error.what(), 0);
        }
        if (!result.IsError())
            break;
        const std::size_t offset = result.Offset();
        // Only an overflowing number is retried, and only when a number token can actually be
        // measured at the error offset.
        if (result.Code() == rapidjson::kParseErrorNumberTooBig && offset < current.size()) {
            const std::size_t length = number_token_length(current.substr(offset));
            if (length > 0) {
                const std::string token(current.substr(offset, length));
                // The overflowing number was never delivered to the builder, so its ordinal is the
                // current count.
                builder.override_number(builder.number_count(), token.find_first_of(".eE") == std::string::npos
                                                                    ? JsonValue::integer_from_text(token)
                                                                    : JsonValue(parse_double_c(token)));
                // The copy is made on the first overflow only; later patches build up in the same
                // copy.
                if (patched.empty())
                    patched.assign(text);
                // For example, "1e400" becomes "0" followed by four spaces. The re-read sees a
                // valid 0 at the same offsets and swaps in the saved value.
                patched.replace(offset, length, "0" + std::string(length - 1, ' '));
                current = patched;
                // The partial tree from the failed pass is discarded before the re-read.
                builder.reset();
                continue;
            }
        }
        // A stop requested by the builder reports the builder's own reason rather than the
        // reader's generic termination message.
        std::string reason = result.Code() == rapidjson::kParseErrorTermination && !builder.failure().empty()
                                 ? builder.failure()
                                 : rapidjson::GetParseError_En(result.Code());
        // Offsets are taken against the original text, which is sound because every patch keeps
        // the text's length.
        throw_parse_error(text, std::move(reason), offset);
    }
    return builder.take_root();
}

// ---------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------

namespace {

void append_quoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(c >> 4) & 0xF]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Arrays and objects fall to the default case and write nothing; the callers handle them before
// reaching here.
void append_scalar(std::string& out, const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::null:
            out += "null";
            break;
        case JsonValue::Kind::boolean:
            out += value.as_bool() ? "true" : "false";
            break;
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            out += value.integer_text();
            break;
        case JsonValue::Kind::real:
            out += floating_form_json(value.as_double());
            break;
        case JsonValue::Kind::string:
            append_quoted(out, value.as_string());
            break;
        default:
            break;
    }
}

// One-line writer with the given separators.
void append_flat(std::string& out, const JsonValue& value, std::string_view item_separator,
                 std::string_view key_separator) {
    // Recurses with the same separators, so nested containers share the line's style.
    if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const JsonValue& element : value.as_array()) {
            if (!first)
                out += item_separator;
            first = false;
            append_flat(out, element, item_separator, key_separator);
        }
        out.push_back(']');
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const JsonMember& member : value.as_object()) {
            if (!first)
                out += item_separator;
            first = false;
            append_quoted(out, member.first);
            out += key_separator;
            append_flat(out, member.second, item_separator, key_separator);
        }
        out.push_back('}');
    } else {
        append_scalar(out, value);
    }
}

void append_line_start(std::string& out, std::string_view newline, std::size_t level) {
    out += newline;
    out.append(level * 2, ' ');
}

// Indents by two spaces per level and keeps empty containers as "[]" or "{}". For example,
// {"a":[1]} becomes "{", "  \"a\": [", "    1", "  ]" and "}" on separate lines.
void append_indented(std::string& out, const JsonValue& value, std::string_view newline, std::size_t level) {
    if (value.is_array()) {
        const JsonArray& array = value.as_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const JsonValue& element : array) {
            if (!first)
                out.push_back(',');
            first = false;
            append_line_start(out, newline, level + 1);
            append_indented(out, element, newline, level + 1);
        }
        // The closing bracket goes back to the container's own level; no newline follows it at the
        // outermost level.
        append_line_start(out, newline, level);
        out.push_back(']');
    } else if (value.is_object()) {
        const JsonObject& object = value.as_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const JsonMember& member : object) {
            if (!first)
                out.push_back(',');
            first = false;
            append_line_start(out, newline, level + 1);
            append_quoted(out, member.first);
            out += ": ";
            append_indented(out, member.second, newline, level + 1);
        }
        append_line_start(out, newline, level);
        out.push_back('}');
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

std::string write_json_compact(const JsonValue& value) {
    std::string out;
    // Gives the tightest form, for example {"a":[1,2]}.
    append_flat(out, value, ",", ":");
    return out;
}

std::string write_json_line(const JsonValue& value) {
    std::string out;
    // Same layout with a space after each separator, for example {"a": [1, 2]}.
    append_flat(out, value, ", ", ": ");
    return out;
}

std::string write_json_document(const JsonValue& value, std::string_view newline) {
    std::string out;
    append_indented(out, value, newline, 0);
    return out;
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

JsonArray json_text_list(const std::vector<std::string>& texts) {
    JsonArray list;
    list.reserve(texts.size());
    for (const auto& text : texts) {
        // Each text becomes a string value, in the same order as the input.
        list.emplace_back(text);
    }
    return list;
}

}  // namespace zelq
