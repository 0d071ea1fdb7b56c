/*
 * Builds a TimeBound from text, Unix microseconds or a DateTime, and renders it as a client-quoted
 * literal cast to timestamptz for COPY statements.
 */
#include "time_bound.h"

#include "messages.h"
#include "pq_handles.h"
#include "streamrail_error.h"
#include "text_forms.h"

#include <utility>

namespace zelq::streamrail {

TimeBound::TimeBound(std::string text) : text_(std::move(text)) {}

// A null pointer becomes empty text, which `sql_literal` later rejects.
TimeBound::TimeBound(const char* text) : text_(text != nullptr ? text : "") {}

TimeBound TimeBound::from_unix_micros(std::int64_t unix_micros) {
    try {
        return TimeBound(iso_form(utc_from_unix_microseconds(unix_micros)));
    } catch (const DateTimeError& e) {
        // Instants outside the convertible range surface as invalid-value errors rather than
        // DateTimeError.
        throw StreamrailError(ErrorKind::invalid_value, e.what());
    }
}

TimeBound TimeBound::from_date_time(const DateTime& value) {
    return TimeBound(iso_form(value));
}

std::string TimeBound::sql_literal(PGconn* conn) const {
    // An empty bound is refused before any quoting.
    if (text_.empty()) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::TIME_BOUND_EMPTY));
    }
    PgBufferPtr quoted(PQescapeLiteral(conn, text_.data(), text_.size()));
    // PQescapeLiteral returns null on failure; the connection's error is reported then.
    if (!quoted) {
        throw database_error(conn, nullptr);
    }
    // For example, "2024-01-01 00:00:00+00" gives ('2024-01-01 00:00:00+00'::timestamptz).
    return std::string("(") + quoted.get() + "::timestamptz)";
}

}  // namespace zelq::streamrail
