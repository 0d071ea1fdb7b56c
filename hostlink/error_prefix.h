#pragma once

#include "hostlink_errors.h"
#include "pq_statement.h"

#include <string>
#include <string_view>

// hostlink's boundary over the statement layer: a failed statement becomes the operation's error.
namespace zelq::hostlink::detail {

// Runs `body`; a ServerError in it becomes DatabaseError(prefix + its message).
template <class Body>
auto with_prefix(std::string_view prefix, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const ServerError& failure) {
        throw DatabaseError(std::string(prefix) + failure.what(), failure.sqlstate());
    }
}

}  // namespace zelq::hostlink::detail
