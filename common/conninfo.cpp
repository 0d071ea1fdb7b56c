#include "conninfo.h"

namespace zelq {

namespace {

// The white space that ends an unquoted value for libpq's parser (isspace in the C locale).
bool is_conninfo_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string build_conninfo(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text;
    for (const auto& [keyword, value] : pairs) {
        if (!text.empty()) {
            text += ' ';
        }
        bool needs_quotes = value.empty();
        std::string escaped;
        escaped.reserve(value.size());
        for (const char c : value) {
            needs_quotes = needs_quotes || is_conninfo_space(c);
            if (c == '\'' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        text += keyword;
        text += '=';
        text += needs_quotes ? "'" + escaped + "'" : escaped;
    }
    return text;
}

}  // namespace zelq
