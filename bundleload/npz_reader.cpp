/*
 * Reads NPZ archives of time-series samples into three parallel columns (time stamps, 32-bit tag
 * ids and values), converting each element from its stored NPY type. A small parser checks each
 * member's Python-literal header and yields a typed view of its raw data; visit_elements then
 * picks the element type once and hands converted elements to a callback. The loaders read whole
 * members into memory. scan_npz_file instead streams each member block by block through
 * stream_npy_member, so it learns the row count, time order, first and last stamps and distinct
 * tags without holding an array. The arrays must be one-dimensional and of equal length.
 */
#include "npz_reader.h"
#include "text_helpers.h"

#include "zip_reader.h"

#include "byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>
#include <limits>
#include <map>
#include <type_traits>
#include <unordered_set>
#include <variant>

namespace zelq::bundleload {

namespace {

// Every NPY member must start with these six bytes; the checks compare exactly kNpyMagicLength of
// them, so the literal's terminating null is never read.
constexpr char kNpyMagic[] = "\x93NUMPY";
constexpr std::size_t kNpyMagicLength = 6;

// Decides at compile time what "=" (native) order means in a descr and whether stored elements
// need swapping; compilers without the byte-order macros are taken as little-endian.
constexpr bool host_is_big_endian() {
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return true;
#else
    return false;
#endif
}

// ---------------------------------------------------------------------------------------
// The NPY header: a Python dictionary literal such as
// {'descr': '<f8', 'fortran_order': False, 'shape': (3,), }
// ---------------------------------------------------------------------------------------

struct PyTuple {
    // Only integer tuples are understood, which is all a shape needs; a float or string inside
    // parentheses makes parse_tuple fail.
    std::vector<std::uint64_t> items;
};
struct PyList {};  // only recognised, a structured dtype
using PyValue = std::variant<std::string, bool, std::uint64_t, PyTuple, PyList>;

// Recursive-descent reader for the header dictionary; any syntax it does not expect throws
// InvalidValueError naming the member. It keeps a view of the text and a reference to the name, so
// both must outlive the parser.
class HeaderParser {
public:
    HeaderParser(std::string_view text, const std::string& member) : text_(text), member_(member) {}

    // Keys must be quoted strings, and a repeated key is refused. After the closing brace only
    // blanks may follow, which admits the space padding and newline that come before the data; any
    // other trailing byte fails.
    std::map<std::string, PyValue> parse_dict() {
        std::map<std::string, PyValue> result;
        expect('{');
        skip_blanks();
        while (peek() != '}') {
            std::string key = parse_string();
            expect(':');
            PyValue value = parse_value();
            if (!result.emplace(std::move(key), std::move(value)).second) {
                fail();
            }
            skip_blanks();
            if (peek() == ',') {
                ++position_;
                skip_blanks();
            } else if (peek() != '}') {
                fail();
            }
        }
        // Steps over the closing brace that ended the loop.
        ++position_;
        skip_blanks();
        if (position_ != text_.size()) {
            fail();
        }
        return result;
    }

private:
    [[noreturn]] void fail() const { throw InvalidValueError("NPY头无法解析: " + member_); }

    void skip_blanks() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\n' ||
                                            text_[position_] == '\t' || text_[position_] == '\r')) {
            ++position_;
        }
    }
    // Reading past the end is a parse error rather than an out-of-range access, so every loop
    // built on peek stops on truncated text.
    char peek() {
        if (position_ >= text_.size()) {
            fail();
        }
        return text_[position_];
    }
    void expect(char c) {
        skip_blanks();
        if (peek() != c) {
            fail();
        }
        ++position_;
    }

    // A backslash takes the next character literally; the peek after it makes a trailing backslash
    // fail instead of reading beyond the text.
    std::string parse_string() {
        skip_blanks();
        const char quote = peek();
        if (quote != '\'' && quote != '"') {
            fail();
        }
        ++position_;
        std::string value;
        while (peek() != quote) {
            if (text_[position_] == '\\') {
                ++position_;
                peek();
            }
            value.push_back(text_[position_++]);
        }
        ++position_;
        return value;
    }

    std::uint64_t parse_integer() {
        skip_blanks();
        if (peek() < '0' || peek() > '9') {
            fail();
        }
        std::uint64_t value = 0;
        while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[position_] - '0');
            // Overflow guard before multiplying: with value 1844674407370955161 and digit 6, (max
            // - 6) / 10 is 1844674407370955160, so the value is refused instead of wrapping.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                fail();
            }
            value = value * 10 + digit;
            ++position_;
        }
        if (position_ < text_.size() && text_[position_] == 'L') {
            ++position_;  // Python 2 long suffix
        }
        return value;
    }

    // Accepts an empty tuple and a trailing comma, so "()" gives zero items and "(3,)" gives one.
    PyTuple parse_tuple() {
        PyTuple tuple;
        expect('(');
        skip_blanks();
        while (peek() != ')') {
            tuple.items.push_back(parse_integer());
            skip_blanks();
            if (peek() == ',') {
                ++position_;
                skip_blanks();
            } else if (peek() != ')') {
                fail();
            }
        }
        ++position_;
        return tuple;
    }

    // Consumes a bracketed value by counting opening and closing brackets and parentheses until
    // the depth returns to zero. Quoted strings are passed over whole, so brackets inside field
    // names do not count.
    void skip_list() {
        // Nested brackets and strings of a structured dtype description.
        int depth = 0;
        do {
            const char c = peek();
            if (c == '\'' || c == '"') {
                parse_string();
                continue;
            }
            if (c == '[' || c == '(')
                ++depth;
            if (c == ']' || c == ')')
                --depth;
            ++position_;
        } while (depth > 0);
    }

    // Anything not a string, tuple, list or boolean is read as a non-negative integer, so None or
    // a negative number fails here.
    PyValue parse_value() {
        skip_blanks();
        const char c = peek();
        if (c == '\'' || c == '"')
            return parse_string();
        if (c == '(')
            return parse_tuple();
        if (c == '[') {
            skip_list();
            return PyList{};
        }
        // substr clamps at the end of the text, so a short remainder simply fails to match.
        if (text_.substr(position_, 4) == "True") {
            position_ += 4;
            return true;
        }
        if (text_.substr(position_, 5) == "False") {
            position_ += 5;
            return false;
        }
        return parse_integer();
    }

    std::string_view text_;
    const std::string& member_;
    std::size_t position_ = 0;
};

// Accepts an optional byte-order character, one kind letter and a single size digit. For example
// "<f8" is a little-endian 8-byte float, "|u1" is an unsigned byte and "f4" takes the host order,
// while "<f16", "|i4" and "<c8" are refused.
NpyElementType parse_descr(const std::string& descr, const std::string& member) {
    auto refuse = [&]() -> NpyElementType {
        throw InvalidValueError("不支持的数组元素类型 '" + descr + "': " + member);
    };
    if (descr.size() < 2)
        return refuse();
    std::size_t at = 0;
    char order = '=';
    if (descr[0] == '<' || descr[0] == '>' || descr[0] == '|' || descr[0] == '=') {
        order = descr[0];
        at = 1;
    }
    if (descr.size() < at + 2)
        return refuse();
    const char kind = descr[at];
    const std::string digits = descr.substr(at + 1);
    if (digits.size() != 1 || digits[0] < '1' || digits[0] > '8')
        return refuse();
    const std::size_t size = static_cast<std::size_t>(digits[0] - '0');

    NpyElementType type;
    type.item_size = size;
    if (kind == 'f' && (size == 2 || size == 4 || size == 8)) {
        type.kind = NpyElementType::Kind::floating;
    } else if (kind == 'i' && (size == 1 || size == 2 || size == 4 || size == 8)) {
        type.kind = NpyElementType::Kind::signed_integer;
    } else if (kind == 'u' && (size == 1 || size == 2 || size == 4 || size == 8)) {
        type.kind = NpyElementType::Kind::unsigned_integer;
    } else {
        return refuse();
    }
    // The "not applicable" order mark is accepted only for single bytes, where order cannot
    // matter.
    if (order == '|' && size != 1)
        return refuse();
    // big_endian records the stored order: "<" and "|" mean little (single bytes never swap
    // anyway), ">" means big, and "=" means the host's own order.
    type.big_endian = order == '>' || (order == '=' && host_is_big_endian());
    return type;
}

// ---------------------------------------------------------------------------------------
// Element access
// ---------------------------------------------------------------------------------------

template <class T>
T load_element(const char* bytes, bool swap) {
    // Copying through a byte buffer avoids misaligned reads, since elements sit at arbitrary
    // offsets after the header. The bytes are reversed when the file order differs from the host.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes, sizeof(T));
    if (swap) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        }
    }
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

// Decodes an IEEE half: exponent 0 gives fraction times 2^-24 (subnormals and zero), 31 gives
// infinity or NaN, and otherwise the implicit leading bit is added. For example 0x3C00 has
// exponent 15 and fraction 0, giving 1024 times 2^-10, which is 1.0.
double half_to_double(std::uint16_t bits) {
    const int sign = (bits >> 15) & 1;
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    double value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<double>(fraction), -24);
    } else if (exponent == 31) {
        value = fraction == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    } else {
        value = std::ldexp(static_cast<double>(fraction + 1024), exponent - 25);
    }
    return sign ? -value : value;
}

// Keeps 16-bit float bits apart from uint16_t, so that to_double and the tag conversion decode
// them as half floats rather than as integers.
struct Half {
    std::uint16_t bits;
};

// Calls `f(index, element)` for every element, with the element in its own C++ type (Half for
// 16-bit floats); the element type is dispatched once, not per element.
template <class F>
void visit_elements(const NpyArrayView& array, F&& f) {
    const NpyElementType& type = array.type;
    const bool swap = type.big_endian != host_is_big_endian();
    const char* base = array.data.data();
    // The tag's type selects the element width, so one loop body serves every fixed-size type and
    // the switch below runs once per array.
    auto loop = [&](auto tag) {
        using Raw = decltype(tag);
        for (std::uint64_t i = 0; i < array.length; ++i) {
            f(i, load_element<Raw>(base + i * sizeof(Raw), swap));
        }
    };
    switch (type.kind) {
        case NpyElementType::Kind::floating:
            if (type.item_size == 8)
                loop(double{});
            else if (type.item_size == 4)
                loop(float{});
            else {
                for (std::uint64_t i = 0; i < array.length; ++i) {
                    f(i, Half{load_element<std::uint16_t>(base + i * 2, swap)});
                }
            }
            break;
        case NpyElementType::Kind::signed_integer:
            if (type.item_size == 8)
                loop(std::int64_t{});
            else if (type.item_size == 4)
                loop(std::int32_t{});
            else if (type.item_size == 2)
                loop(std::int16_t{});
            else
                loop(std::int8_t{});
            break;
        case NpyElementType::Kind::unsigned_integer:
            if (type.item_size == 8)
                loop(std::uint64_t{});
            else if (type.item_size == 4)
                loop(std::uint32_t{});
            else if (type.item_size == 2)
                loop(std::uint16_t{});
            else
                loop(std::uint8_t{});
            break;
    }
}

template <class T>
double to_double(T value) {
    return static_cast<double>(value);
}
// A non-template overload, so Half arguments are decoded as half floats instead of being cast by
// the template.
double to_double(Half value) {
    return half_to_double(value.bits);
}

// A tag id: integers must lie in the 32-bit range; floats are truncated toward zero and must
// be finite and land in that range.
template <class T>
bool to_tag_id(T value, std::int32_t& tag) {
    // Integers are checked without converting to a floating type. Signed values below the int32
    // minimum are refused, then the non-negative part is compared as uint64_t, which also covers
    // uint64_t values beyond any signed range.
    if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            if (value < std::numeric_limits<std::int32_t>::min())
                return false;
        }
        if (static_cast<std::uint64_t>(std::max<T>(value, 0)) >
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        tag = static_cast<std::int32_t>(value);
        return true;
    } else {
        // Truncation happens before the range test, so 2147483647.9 becomes 2147483647 and is
        // accepted, while NaN, infinities and -2147483649.0 are refused.
        const double truncated = std::trunc(to_double(value));
        if (!std::isfinite(truncated) || truncated < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
            truncated > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        tag = static_cast<std::int32_t>(truncated);
        return true;
    }
}

// Renders the offending element for error text. Integers go through the 64-bit to_string overload
// of their signedness; floats get 17 significant digits, so the printed value is the stored one.
template <class T>
std::string element_text(T value) {
    if constexpr (std::is_integral_v<T>) {
        return std::to_string(
            static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value));
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", to_double(value));
        return buffer;
    }
}

// ---------------------------------------------------------------------------------------
// The archive
// ---------------------------------------------------------------------------------------

std::string missing_fields_text(const std::vector<std::string>& missing) {
    // Formats the names like a Python list, for example ['a', 'b'] for two absent names.
    std::string text = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += "'" + missing[i] + "'";
    }
    return text + "]";
}

// The member that holds an array: "<name>.npy", as NPZ names them, else a member of that name.
std::optional<std::size_t> array_member(const ZipReader& archive, const std::string& field) {
    // NPZ writers store each array as "<name>.npy", so that name is tried first and a bare member
    // name is the fallback.
    if (auto index = archive.find(field + ".npy"))
        return index;
    return archive.find(field);
}

// The members of the three arrays, in the order of required_fields.
std::vector<std::size_t> array_members(const ZipReader& archive) {
    std::vector<std::size_t> indexes;
    std::vector<std::string> missing;
    // All absent fields are collected before throwing, so one error lists every missing array.
    for (const char* field : required_fields) {
        if (auto index = array_member(archive, field)) {
            indexes.push_back(*index);
        } else {
            missing.emplace_back(field);
        }
    }
    if (!missing.empty()) {
        throw InvalidValueError("npz文件缺少必需字段: " + missing_fields_text(missing));
    }
    return indexes;
}

InvalidValueError length_mismatch(std::uint64_t rows, const std::string& field, std::uint64_t length) {
    return InvalidValueError("npz数组长度不一致: time_stamp 有 " + std::to_string(rows) + " 个元素, " + field + " 有 " +
                             std::to_string(length) + " 个元素");
}

InvalidValueError tag_out_of_range(const std::string& element, std::uint64_t index) {
    return InvalidValueError("tag_id超出32位整数范围: " + element + " (第 " + std::to_string(index + 1) + " 个元素)");
}

// Loads each whole member into memory in required_fields order; the first array fixes the row
// count and every later one must match it. The NpyArrayView points into `bytes`, which stays alive
// until its elements are converted.
tsdata_array read_samples(ZipReader& archive) {
    const std::vector<std::string> fields(required_fields.begin(), required_fields.end());
    const std::vector<std::size_t> indexes = array_members(archive);
    tsdata_array samples;
    std::uint64_t rows = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string& field = fields[f];
        const std::string bytes = archive.read_member(indexes[f]);
        const NpyArrayView array = parse_npy(bytes, field);
        if (f == 0) {
            rows = array.length;
        } else if (array.length != rows) {
            throw length_mismatch(rows, field, array.length);
        }
        const auto count = static_cast<std::size_t>(rows);
        if (f == 0) {
            samples.time_stamp.resize(count);
            visit_elements(array, [&](std::uint64_t i, auto element) {
                samples.time_stamp[static_cast<std::size_t>(i)] = to_double(element);
            });
        } else if (f == 1) {
            // The first tag id outside the 32-bit range aborts the load, and tag_out_of_range
            // reports its position counted from 1.
            samples.tag_id.resize(count);
            visit_elements(array, [&](std::uint64_t i, auto element) {
                if (!to_tag_id(element, samples.tag_id[static_cast<std::size_t>(i)])) {
                    throw tag_out_of_range(element_text(element), i);
                }
            });
        } else {
            samples.value.resize(count);
            visit_elements(array, [&](std::uint64_t i, auto element) {
                samples.value[static_cast<std::size_t>(i)] = to_double(element);
            });
        }
    }
    return samples;
}

}  // namespace

namespace {

// Where the header text lies; nullopt while `bytes` is too short to tell.
struct HeaderSpan {
    // start is the offset where the header text begins and length is its size in bytes, so the
    // data begins at start + length.
    std::size_t start = 0;
    std::size_t length = 0;
};

// Version 1 stores a 2-byte little-endian header length in bytes 8 and 9, with the text starting
// at byte 10. Versions 2 and 3 store 4 bytes from byte 8, with the text starting at byte 12. For
// example, version 1 with bytes 0x76 and 0x00 gives a 118-byte header and data at offset 128. A
// wrong magic or an unknown major version throws as soon as eight bytes are present.
std::optional<HeaderSpan> header_span(std::string_view bytes, const std::string& name) {
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kNpyMagicLength + 2)
        return std::nullopt;
    if (std::memcmp(bytes.data(), kNpyMagic, kNpyMagicLength) != 0)
        throw InvalidValueError("不是NPY数组: " + name);
    const unsigned major = raw[6];
    if (major == 1) {
        if (bytes.size() < 10)
            return std::nullopt;
        return HeaderSpan{10, static_cast<std::size_t>(raw[8]) | (static_cast<std::size_t>(raw[9]) << 8)};
    }
    if (major == 2 || major == 3) {
        if (bytes.size() < 12)
            return std::nullopt;
        return HeaderSpan{12, zelq::load_le32(raw + 8)};
    }
    throw InvalidValueError("不支持的NPY版本 " + std::to_string(major) + ": " + name);
}

struct NpyHeader {
    NpyElementType type;
    std::uint64_t length = 0;
    std::size_t data_offset = 0;
};

// The dictionary must hold exactly descr, fortran_order and shape. A list descr gets its own
// error, separate from a malformed one. fortran_order is only type-checked: only one-dimensional
// shapes pass, and one dimension lays out the same in either order.
NpyHeader parse_header_text(std::string_view header, const HeaderSpan& span, const std::string& name) {
    auto dict = HeaderParser(header, name).parse_dict();
    const auto descr = dict.find("descr");
    const auto order = dict.find("fortran_order");
    const auto shape = dict.find("shape");
    if (dict.size() != 3 || descr == dict.end() || order == dict.end() || shape == dict.end() ||
        !std::holds_alternative<bool>(order->second) || !std::holds_alternative<PyTuple>(shape->second)) {
        throw InvalidValueError("NPY头无法解析: " + name);
    }
    if (std::holds_alternative<PyList>(descr->second)) {
        throw InvalidValueError("不支持结构化数组: " + name);
    }
    if (!std::holds_alternative<std::string>(descr->second)) {
        throw InvalidValueError("NPY头无法解析: " + name);
    }
    NpyHeader parsed;
    parsed.type = parse_descr(std::get<std::string>(descr->second), name);
    const auto& dimensions = std::get<PyTuple>(shape->second).items;
    if (dimensions.size() != 1) {
        throw InvalidValueError("数组必须是一维的: " + name + " (" + std::to_string(dimensions.size()) + " 维)");
    }
    parsed.length = dimensions[0];
    parsed.data_offset = span.start + span.length;
    return parsed;
}

// The shape must account for the data exactly before anything is allocated for it.
void check_data_length(const NpyHeader& header, std::uint64_t data_bytes, const std::string& name) {
    const std::uint64_t item = header.type.item_size;
    // The division test comes first so that length times item size cannot overflow. With 8-byte
    // items and 24 data bytes, a length of 3 passes, while 4, or a huge length whose product would
    // wrap, is refused by the first test.
    if (header.length > data_bytes / item || header.length * item != data_bytes) {
        throw InvalidValueError("数组长度与数据不符: " + name + " (形状 " + std::to_string(header.length) +
                                " 个元素, 数据 " + std::to_string(data_bytes) + " 字节)");
    }
}

// Caps how many header bytes stream_npy_member buffers while waiting for the header to complete.
constexpr std::size_t kMaxStreamedHeader = 1 << 20;

// Reads one NPY member of `archive` block by block: `on_header` gets the checked header before
// any element, `on_elements` every run of whole elements with the index of its first one.
template <class OnHeader, class OnElements>
void stream_npy_member(ZipReader& archive, std::size_t index, const std::string& name, OnHeader on_header,
                       OnElements on_elements) {
    // The uncompressed size lets the shape be checked against the whole data length before any
    // element arrives.
    const std::uint64_t member_size = archive.members()[index].uncompressed_size;
    std::string prefix;  // the bytes up to the end of the header, then the carry of a split element
    std::optional<NpyHeader> header;
    std::uint64_t next_element = 0;
    // Elements can split across blocks; the leftover bytes stay in prefix and are completed from
    // the next block. For example, with 8-byte items, 3 carried bytes and a 20-byte block: 5 bytes
    // finish one element, 15 remain, one whole element is passed on and 7 bytes are carried.
    auto take_elements = [&](const char* data, std::size_t size) {
        const std::size_t item = header->type.item_size;
        if (!prefix.empty()) {
            const std::size_t need = std::min(item - prefix.size(), size);
            prefix.append(data, need);
            data += need;
            size -= need;
            if (prefix.size() < item)
                return;
            on_elements(NpyArrayView{header->type, 1, prefix}, next_element++);
            prefix.clear();
        }
        const std::size_t whole = size / item;
        if (whole > 0) {
            on_elements(NpyArrayView{header->type, whole, std::string_view(data, whole * item)}, next_element);
            next_element += whole;
        }
        prefix.assign(data + whole * item, size - whole * item);
    };
    archive.read_member(
        index,
        [&](const char* data, std::size_t size) {
            if (header) {
                take_elements(data, size);
                return;
            }
            prefix.append(data, size);
            // Header bytes accumulate in prefix until header_span can read the length field and
            // the full text has arrived.
            const std::optional<HeaderSpan> span = header_span(prefix, name);
            if (!span)
                return;
            // Checked before waiting for the rest of the header, so a large length field stops the
            // read instead of growing prefix.
            if (span->length > kMaxStreamedHeader)
                throw InvalidValueError("NPY头过大: " + name);
            if (prefix.size() < span->start + span->length)
                return;
            header = parse_header_text(std::string_view(prefix).substr(span->start, span->length), *span, name);
            // Checks against the whole member size, not just the bytes received, so a short or
            // oversized data section is refused before on_header or any element callback runs.
            if (member_size < header->data_offset)
                throw InvalidValueError("NPY头不完整: " + name);
            check_data_length(*header, member_size - header->data_offset, name);
            on_header(*header);
            // The remainder is copied out because take_elements reuses prefix as its carry buffer,
            // so a view into prefix would be overwritten.
            const std::string rest = prefix.substr(header->data_offset);
            prefix.clear();
            take_elements(rest.data(), rest.size());
        },
        UINT64_MAX);
    if (!header)
        parse_npy(prefix, name);  // throws the reader's text for a member that ends in its header
}

}  // namespace

// The range is half-open and NaN fails both comparisons, so NaN and infinities are never storable.
bool is_storable_time_stamp(double time_stamp) {
    constexpr double first_storable = -210866803200.0;
    constexpr double end_storable = 9224318016000.0;
    return time_stamp >= first_storable && time_stamp < end_storable;
}

// Parses a complete in-memory member. The returned view borrows `bytes` and is valid only while
// that buffer lives.
NpyArrayView parse_npy(std::string_view bytes, const std::string& name) {
    if (bytes.size() < kNpyMagicLength + 2 || std::memcmp(bytes.data(), kNpyMagic, kNpyMagicLength) != 0) {
        throw InvalidValueError("不是NPY数组: " + name);
    }
    const std::optional<HeaderSpan> span = header_span(bytes, name);
    // header_span returns a span only after checking that the buffer reaches start, so this
    // subtraction cannot wrap.
    if (!span || span->length > bytes.size() - span->start) {
        throw InvalidValueError("NPY头不完整: " + name);
    }
    const NpyHeader header = parse_header_text(bytes.substr(span->start, span->length), *span, name);
    check_data_length(header, bytes.size() - header.data_offset, name);
    NpyArrayView array;
    array.type = header.type;
    array.length = header.length;
    array.data = bytes.substr(header.data_offset);
    return array;
}

// Streams the members without keeping their arrays. Every time stamp goes to check_time with its
// row index, and tag ids are range-checked and collected as distinct values. The value array only
// has its length compared. ascending stays true only while each stamp is at least the one before
// it.
npz_scan scan_npz_file(const std::string& path, const std::function<void(std::uint64_t, double)>& check_time) {
    ZipReader archive = ZipReader::open_file(path);
    const std::vector<std::size_t> indexes = array_members(archive);
    npz_scan scan;
    std::unordered_set<std::int32_t> tags;
    for (std::size_t f = 0; f < required_fields.size(); ++f) {
        const std::string field = required_fields[f];
        auto on_header = [&](const NpyHeader& header) {
            if (f == 0) {
                scan.rows = header.length;
            } else if (header.length != scan.rows) {
                throw length_mismatch(scan.rows, field, header.length);
            }
        };
        auto on_elements = [&](const NpyArrayView& run, std::uint64_t first_index) {
            if (f == 0) {
                visit_elements(run, [&](std::uint64_t i, auto element) {
                    const double time_stamp = to_double(element);
                    const std::uint64_t row = first_index + i;
                    check_time(row, time_stamp);
                    if (row == 0)
                        scan.first = time_stamp;
                    else if (!(time_stamp >= scan.last))
                        scan.ascending = false;
                    scan.last = time_stamp;
                });
            } else if (f == 1) {
                visit_elements(run, [&](std::uint64_t i, auto element) {
                    std::int32_t tag = 0;
                    if (!to_tag_id(element, tag))
                        throw tag_out_of_range(element_text(element), first_index + i);
                    tags.insert(tag);
                });
            }
        };
        // Members are streamed in required_fields order, so the row count from the first is set
        // before the others are compared to it.
        stream_npy_member(archive, indexes[f], field, on_header, on_elements);
    }
    scan.unique_tags = tags.size();
    return scan;
}

tsdata_array load_npz_file(const std::string& filepath) {
    // The error_code overload keeps a failing filesystem query from throwing; such a file reads as
    // absent and gets FileNotFoundError.
    std::error_code error;
    if (!std::filesystem::exists(filepath, error)) {
        throw FileNotFoundError("文件不存在: " + filepath);
    }
    // The extension is checked after existence, so a missing file is reported as missing whatever
    // its name.
    if (!zelq::ends_with(filepath, ".npz")) {
        throw InvalidValueError("文件必须是npz格式: " + filepath);
    }
    ZipReader archive = ZipReader::open_file(filepath);
    return read_samples(archive);
}

tsdata_array load_npz_file(const char* filepath) {
    return load_npz_file(std::string(filepath));
}

tsdata_array load_npz_file(std::istream& buffer) {
    // Read to the end; the stream stays open for the caller.
    std::string bytes;
    char block[64 * 1024];
    // The last read falls short of a full block but still sets gcount, so the tail is appended;
    // the loop ends when a read yields nothing.
    while (buffer.read(block, sizeof block) || buffer.gcount() > 0) {
        // The limit is checked before appending, so the buffer never grows past kDefaultReadLimit.
        if (bytes.size() + static_cast<std::size_t>(buffer.gcount()) > kDefaultReadLimit) {
            throw InvalidValueError("npz数据过大");
        }
        bytes.append(block, static_cast<std::size_t>(buffer.gcount()));
    }
    return load_npz_bytes(bytes);
}

// The samples are converted into tsdata_array's own vectors, so `bytes` need not outlive the call.
tsdata_array load_npz_bytes(std::string_view bytes) {
    ZipReader archive = ZipReader::open_buffer(bytes);
    return read_samples(archive);
}

}  // namespace zelq::bundleload
