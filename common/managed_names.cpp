#include "managed_names.h"

namespace zelq {

namespace {

// `name` begins with the lower-case ASCII `prefix`, compared without letter case.
bool begins_without_case(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

bool is_managed_database_name(std::string_view name) {
    return begins_without_case(name, "zelq");
}

bool has_new_database_prefix(std::string_view name) {
    return begins_without_case(name, "zelq_");
}

}  // namespace zelq
