/*
 * Sends rows to any table through one CSV COPY. append_csv_field encodes each value by kind,
 * bulk_insert_rows joins the fields with commas and ends each row with a newline, and the whole
 * text is built in memory before copy_in sends it. Server errors from the DELETE and the COPY come
 * out of with_database_errors.
 */
#include "csv_bulk_insert.h"

#include "pq_copy.h"
#include "pq_handles.h"
#include "streamrail_error.h"
#include "text_forms.h"

namespace zelq::streamrail {

namespace {

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t from = 0;
    // Each inner quote is copied and then doubled: a"b becomes "a""b".
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"', from)) {
        out.append(text.substr(from, quote + 1 - from));
        out.push_back('"');
        from = quote + 1;
    }
    out.append(text.substr(from));
    out.push_back('"');
}

}  // namespace

void append_csv_field(std::string& out, const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::null:
            // An unquoted empty field is NULL in CSV COPY, unlike the quoted "" of an empty text.
            return;
        case JsonValue::Kind::boolean:
            out.push_back(value.as_bool() ? 't' : 'f');
            return;
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
            out += value.integer_text();
            return;
        case JsonValue::Kind::real:
            out += floating_form(value.as_double());
            return;
        case JsonValue::Kind::string:
            append_quoted(out, value.as_string());
            return;
        case JsonValue::Kind::array:
        case JsonValue::Kind::object:
            // Arrays and objects become their one-line JSON text, then are quoted like any text.
            append_quoted(out, write_json_line(value));
            return;
    }
}

std::string _csv_field(const JsonValue& value) {
    std::string field;
    append_csv_field(field, value);
    return field;
}

std::int64_t bulk_insert_rows(PGconn* conn, std::string_view table, const std::vector<std::string>& columns,
                              const std::vector<CsvRow>& rows, bool clear_existing) {
    if (clear_existing) {
        // Runs before the empty check, so clearing happens even when no rows follow, and it is its
        // own statement.
        with_database_errors([&] { run_statement(conn, "DELETE FROM " + quote_identifier(table)); });
    }
    if (rows.empty()) {
        return 0;
    }
    std::string text;
    for (const CsvRow& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) {
                text.push_back(',');
            }
            append_csv_field(text, row[i]);
        }
        text.push_back('\n');
    }
    // The column list fixes which table columns the fields fill. The returned count is the number
    // of rows given, not a count reported by the server.
    with_database_errors([&] { copy_in(conn, copy_from_stdin_sql(table, columns, "CSV"), text); });
    return static_cast<std::int64_t>(rows.size());
}

}  // namespace zelq::streamrail
