#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::hostlink {

// One result cell as the server sent it: the column's type OID and the value's text form
// (none for SQL NULL). The text is borrowed, typically from a PGresult.
struct db_value {
    Oid type = 0;
    std::optional<std::string_view> text;
};

using db_row = std::vector<db_value>;
using formatted_row = std::vector<std::string>;

// Turns result cells into display strings: "[null]", compact JSON for JSON objects,
// "%Y-%m-%d %H:%M:%S" for timestamps, "true"/"false", and a text form per type otherwise.
// A value that has no such form (an infinite or BC timestamp, a year past 9999, 24:00:00)
// shows as the server's text.
class PostgreSQLDataFormatter {
public:
    PostgreSQLDataFormatter() = delete;

    static std::string format_value(const db_value& value);
    static std::vector<formatted_row> format_rows(const std::vector<db_row>& rows);

    // The text forms of single types, from the server's text.
    // numeric: the to-scientific-string form (0.0000001 -> "1E-7", 123.4500 stays).
    static std::string numeric_form(std::string_view server_text);
    // interval: one signed duration, years as 365 days and months as 30
    // ("1 day, 2:03:04", "-1 day, 23:59:59", "0:00:01.500000").
    static std::string interval_form(std::string_view server_text);
    // json/jsonb: objects and arrays compact, strings bare, numbers, true/false, "[null]".
    static std::string json_form(std::string_view server_text);
};

}  // namespace zelq::hostlink
