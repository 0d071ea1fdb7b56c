/*
 * Sanitises a chunk name in one pass that replaces and merges underscores, followed by a trim of
 * both ends.
 */
#include "safe_filename.h"

#include "bundlesave_module.h"

namespace zelq::bundlesave {

namespace {

bool is_replaced(char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string create_safe_filename(std::string_view base_name) {
    require_module();
    std::string merged;
    merged.reserve(base_name.size());
    for (const char c : base_name) {
        const char out = is_replaced(c) ? '_' : c;
        // An underscore already in the name merges with a replaced character too; for example,
        // "a_:b" becomes "a_b".
        if (out == '_' && !merged.empty() && merged.back() == '_')
            continue;
        merged.push_back(out);
    }
    // Trimming after merging turns "..a<b.." into "a_b", and a name made only of such characters,
    // like "?.", becomes empty.
    const auto trimmed = [](char c) { return c == '_' || c == '.'; };
    std::size_t first = 0;
    std::size_t last = merged.size();
    while (first < last && trimmed(merged[first]))
        ++first;
    while (last > first && trimmed(merged[last - 1]))
        --last;
    return merged.substr(first, last - first);
}

}  // namespace zelq::bundlesave
