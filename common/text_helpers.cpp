/*
 * Validates, escapes and reshapes text so that it can be shown on one line. utf8_length checks one
 * UTF-8 sequence at a given offset and returns 0 for anything malformed. is_utf8 walks the text
 * with it, and printable_text walks with it to decide which bytes to escape. single_line_text
 * first collapses blank runs that hold a line break or tab into one space, then passes the result
 * through printable_text. starts_with, ends_with and joined are plain string helpers.
 */
#include "text_helpers.h"

#include <cstdint>
#include <cstdio>

namespace zelq {

namespace {

// Five bytes hold the backslash, the x, two hex digits and the terminator; any byte value gives
// exactly two digits, for example 0x1b becomes \x1b.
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
    // The lead byte picks the length and keeps its payload bits; for C3 A9 the lead gives length 2
    // and code 0x03, and the continuation gives (0x03 << 6) | 0x29 = 0xE9.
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
        // A continuation byte (10xxxxxx) or a byte of 0xF8 or more cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, not as shorter.
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Each length has a smallest code it may carry, so longer encodings of small codes are
    // refused; for C0 80 the code is 0, which is below 0x80, so the result is 0. The range test
    // also refuses codes above 0x10FFFF and the surrogate range.
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    // substr clamps its length, so a prefix longer than the text just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    // The size check must come first, because the subtraction would wrap and substr would throw on
    // the huge position.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An empty vector gives an empty string; the separator goes only between parts, never at an end.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

bool is_utf8(std::string_view text) {
    // Empty text is valid; each step jumps a whole sequence, so continuation bytes are never taken
    // as leads.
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
        // Controls are caught before utf8_length, which would accept them as one-byte sequences
        // and let them through.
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
        // A malformed byte is escaped alone, and the scan resumes at the next byte, so one bad
        // byte does not swallow the valid text after it.
        const std::size_t length = utf8_length(text, at);
        if (length == 0) {
            append_hex_escape(out, byte);
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        // These three sequences are valid UTF-8 and would pass utf8_length, so they are matched
        // here, after validation.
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
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Characters that are not blank are copied as they are; bytes of multibyte characters are
        // never blank, so they pass here too.
        if (!blank(text[at])) {
            joined.push_back(text[at++]);
            continue;
        }
        const std::size_t run_start = at;
        bool breaks = false;
        // The whole run of blanks is consumed, and breaks records whether it holds anything but
        // plain spaces.
        for (; at < text.size() && blank(text[at]); ++at) {
            breaks = breaks || text[at] != ' ';
        }
        // "a  b" keeps its two spaces. "a\n\tb" becomes "a b". A breaking run at the start
        // (run_start 0) or at the end (at reaches the size) is dropped entirely.
        if (!breaks) {
            joined.append(text.substr(run_start, at - run_start));
        } else if (run_start > 0 && at < text.size()) {
            joined.push_back(' ');
        }
    }
    // No tab, CR or LF survives the loop, so escaping here only touches other controls and
    // malformed bytes.
    return printable_text(joined);
}

}  // namespace zelq
