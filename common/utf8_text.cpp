/*
 * Counts and cuts UTF-8 text by code points. Every byte outside 10xxxxxx is taken as the start of
 * one, without validating the sequence.
 */
#include "utf8_text.h"

namespace zelq {

namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        if (!is_continuation(byte))
            ++count;
    }
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_continuation(text[at])) {
            // The cut falls just before the lead byte of code point count+1. With "aé" and count
            // 1, the second lead byte is at offset 1, so the result is "a"; count 0 gives an empty
            // view.
            if (seen == count)
                return text.substr(0, at);
            ++seen;
        }
    }
    return text;
}

}  // namespace zelq
