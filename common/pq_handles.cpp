/*
 * Builds quoted identifiers and pulls error text and SQLSTATE out of libpq objects. The extractors
 * return an empty string for a null pointer or a missing field.
 */
#include "pq_handles.h"

namespace zelq {

std::string quote_identifier(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('"');
    // Example: a"b becomes "a""b". The reserve covers the two outer quotes but not any doubled
    // ones.
    for (char c : name) {
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string sqlstate_of(const PGresult* result) {
    if (result == nullptr) {
        return {};
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr ? std::string(state) : std::string();
}

namespace {
std::string trimmed(const char* text) {
    std::string value = text != nullptr ? text : "";
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}
}  // namespace

std::string error_text(const PGconn* conn, const PGresult* result) {
    // The result's own message comes first. The connection's message is used when the result is
    // null or its text is empty after trimming.
    if (result != nullptr) {
        std::string message = trimmed(PQresultErrorMessage(result));
        if (!message.empty()) {
            return message;
        }
    }
    return conn != nullptr ? trimmed(PQerrorMessage(conn)) : std::string();
}

}  // namespace zelq
