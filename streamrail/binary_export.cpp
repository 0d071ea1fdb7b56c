/*
 * Builds and runs the binary COPY export of tsdata samples. detect_value_type reads the value
 * column's type from the catalog, with_value_type checks a type name and puts it into a statement
 * template, and fill_time_bounds replaces $1 and $2 with literals. export_through then streams the
 * COPY output into an ExportRowDecoder that appends to a SampleArray. The ordered path decodes
 * time as unix seconds, the unordered path as server microseconds.
 */
#include "binary_export.h"

#include "export_row_decoder.h"
#include "messages.h"
#include "pq_copy.h"
#include "streamrail_error.h"

#include <optional>

namespace zelq::streamrail {

namespace {
// The catalog itself, not information_schema.columns: that view costs milliseconds on a
// database of many chunks, and the import asks once per file. A domain counts as its base type.
constexpr const char* VALUE_TYPE_QUERY =
    "SELECT pg_catalog.format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END, NULL) "
    "FROM pg_catalog.pg_attribute AS a JOIN pg_catalog.pg_type AS t ON t.oid = a.atttypid "
    "WHERE a.attrelid = pg_catalog.to_regclass('public.' || pg_catalog.quote_ident($1)) "
    "AND a.attname = 'value' AND a.attnum > 0 AND NOT a.attisdropped";
}  // namespace

// Only an exact "double precision" gives float8; no row (table or column absent) and any other
// type give float4. Because of the domain case in the query, a domain over double also counts as
// float8.
std::string detect_value_type(PGconn* conn, std::string_view table) {
    const PgResultPtr result =
        with_database_errors([&] { return run_statement(conn, VALUE_TYPE_QUERY, {std::string(table)}); });
    if (PQntuples(result.get()) > 0 && std::string_view(PQgetvalue(result.get(), 0, 0)) == "double precision") {
        return "float8";
    }
    return "float4";
}

namespace {
// The type is validated before the replace, so only a parsed type name reaches SQL text; only the
// first occurrence of the place is replaced.
std::string with_value_type(std::string_view statement, std::string_view value_type) {
    if (!parse_value_type(value_type)) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::VALUE_TYPE_INVALID));
    }
    std::string sql(statement);
    sql.replace(sql.find(VALUE_TYPE_PLACE), VALUE_TYPE_PLACE.size(), value_type);
    return sql;
}
}  // namespace

std::string build_export_sql(std::string_view value_type) {
    return with_value_type(EXPORT_SQL_TEMPLATE, value_type);
}

std::string build_export_select(std::string_view value_type) {
    return with_value_type(EXPORT_SELECT_TEMPLATE, value_type);
}

std::string build_unordered_export_select(std::string_view value_type) {
    return with_value_type(EXPORT_SELECT_UNORDERED, value_type);
}

// The slicing needs both places present, with $1 before $2; for example, "a $1 b $2" with literals
// 'x' and 'y' gives "a 'x' b 'y'".
std::string fill_time_bounds(PGconn* conn, std::string_view statement, const TimeBound& start, const TimeBound& end) {
    // Both places are located in the statement before anything is inserted, so a literal can
    // never be mistaken for a place.
    const std::size_t first = statement.find("$1");
    const std::size_t second = statement.find("$2");
    const std::string start_literal = start.sql_literal(conn);
    const std::string end_literal = end.sql_literal(conn);
    std::string sql;
    sql.reserve(statement.size() + start_literal.size() + end_literal.size());
    sql.append(statement.substr(0, first));
    sql.append(start_literal);
    sql.append(statement.substr(first + 2, second - first - 2));
    sql.append(end_literal);
    sql.append(statement.substr(second + 2));
    return sql;
}

namespace {
void export_through(PGconn* conn, std::string_view template_sql, ExportRowDecoder::TimeField time_field,
                    const TimeBound& start, const TimeBound& end, std::string_view value_type, SampleArray& samples) {
    const std::string statement = with_value_type(template_sql, value_type);
    const std::string sql = fill_time_bounds(conn, statement, start, end);
    // Clearing first makes `out` hold only this range while keeping its capacity.
    samples.clear();
    ExportRowDecoder decoder(*parse_value_type(value_type), samples, time_field);
    with_database_errors(
        [&] { copy_out(conn, sql, [&decoder](const char* data, std::size_t size) { decoder.feed(data, size); }); });
    // Framing checks run after the COPY has ended, so their errors leave the connection usable.
    decoder.finish();
}
}  // namespace

SampleArray export_tsdata_binary(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                 std::string_view value_type) {
    SampleArray samples;
    export_through(conn, EXPORT_SQL_TEMPLATE, ExportRowDecoder::TimeField::unix_seconds, start, end, value_type,
                   samples);
    return samples;
}

SampleArray export_tsdata_binary_unordered(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                           std::string_view value_type) {
    SampleArray samples;
    // Delegates to the overload that fills an array, so both paths share one decoding route.
    export_tsdata_binary_unordered(conn, start, end, value_type, samples);
    return samples;
}

void export_tsdata_binary_unordered(PGconn* conn, const TimeBound& start, const TimeBound& end,
                                    std::string_view value_type, SampleArray& out) {
    export_through(conn, EXPORT_SQL_UNORDERED, ExportRowDecoder::TimeField::server_micros, start, end, value_type, out);
}

}  // namespace zelq::streamrail
