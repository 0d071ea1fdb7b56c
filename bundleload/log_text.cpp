#include "log_text.h"

#include <cstdint>
#include <cstdio>

#include <text_forms.h>

namespace zelq::bundleload {

namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

// Length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            switch (byte) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    append_hex_escape(out, byte);
            }
            ++at;
            continue;
        }
        const std::size_t length = utf8_length(text, at);
        if (length == 0) {
            append_hex_escape(out, byte);
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        if (sequence == "\xC2\x85") {
            out += "\\u0085";
        } else if (sequence == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        at += length;
    }
    return out;
}

std::string single_line_text(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        joined.push_back(text[at] == '\n' || text[at] == '\r' ? ' ' : text[at]);
    }
    return printable_text(joined);
}

std::string quoted_name(std::string_view name) {
    const bool has_single = name.find('\'') != std::string_view::npos;
    const bool has_double = name.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : name) {
        if (c == '\\' || c == quote)
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    return printable_text(out);
}

std::string quoted_name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted_name(names[i]);
    }
    return out + "]";
}

std::string quoted_pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "(" + quoted_name(pairs[i].first) + ", " + quoted_name(pairs[i].second) + ")";
    }
    return out + "]";
}

std::string value_text(const zelq::JsonValue& value) {
    using Kind = zelq::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::string:
            return printable_text(value.as_string());
        case Kind::integer:
        case Kind::big_integer:
            return value.integer_text();
        case Kind::real:
            return zelq::floating_form(value.as_double());
        case Kind::null:
            return "None";
        case Kind::boolean:
            return value.as_bool() ? "True" : "False";
        default:
            return printable_text(zelq::write_json_line(value));
    }
}

bool truthy(const zelq::JsonValue& value) {
    using Kind = zelq::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::null:
            return false;
        case Kind::boolean:
            return value.as_bool();
        case Kind::integer:
            return value.as_int64() != 0;
        case Kind::big_integer:
            return true;
        case Kind::real:
            return value.as_double() != 0.0;
        case Kind::string:
            return !value.as_string().empty();
        case Kind::array:
            return !value.as_array().empty();
        case Kind::object:
            return !value.as_object().empty();
    }
    return false;
}

}  // namespace zelq::bundleload
