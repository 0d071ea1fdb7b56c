#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

namespace zelq {
struct DateTime;
}

namespace zelq::streamrail {

// An instant bounding a time range of `tsdata` ([start, end)). COPY takes no statement
// parameters, so the bound reaches the statement as a literal quoted by the client library
// and cast to timestamptz; its text is never spliced in raw.
class TimeBound {
public:
    // A timestamptz text as the server reads it, e.g. "2024-01-01 00:00:00+08" or the text of
    // a chunk's range_start. A text without an offset is read in the session's time zone.
    TimeBound(std::string text);  // NOLINT(google-explicit-constructor): bounds read like texts
    TimeBound(const char* text);  // NOLINT(google-explicit-constructor)

    // The exact instant `unix_micros` microseconds after 1970-01-01 00:00:00 UTC (years 1..9999;
    // an invalid-value error otherwise).
    static TimeBound from_unix_micros(std::int64_t unix_micros);
    // A date-time with an offset is an exact instant; one without is read in the session's zone.
    static TimeBound from_date_time(const DateTime& value);

    const std::string& text() const noexcept { return text_; }

    // "('<quoted text>'::timestamptz)", quoted by PQescapeLiteral for `conn`.
    std::string sql_literal(PGconn* conn) const;

private:
    std::string text_;
};

}  // namespace zelq::streamrail
