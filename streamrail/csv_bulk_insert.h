#pragma once

#include "json_value.h"

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::streamrail {

// One row: one value per named column, in the column order.
using CsvRow = std::vector<JsonValue>;

// Loads `rows` into public.`table` (any table) with one COPY FROM STDIN in CSV format, the
// table and column names written as quoted identifiers. With `clear_existing` every row of
// the table is deleted first, in a statement of its own (also when `rows` is empty). Returns
// the number of rows given; with no rows nothing more is sent. The connection's client
// encoding must be UTF-8. Opens no transaction: on an autocommit connection the COPY is
// committed when it ends; a COPY that the server refuses stores none of its rows.
// Throws StreamrailError (database) with the server's text and SQLSTATE.
std::int64_t bulk_insert_rows(PGconn* conn, std::string_view table, const std::vector<std::string>& columns,
                              const std::vector<CsvRow>& rows, bool clear_existing = false);

// The CSV field of one value:
//   null -> empty, unquoted (NULL)      boolean -> t / f
//   integer -> decimal digits           real -> floating_form ("2.5", "1e+16", "0.0", "nan")
//   text -> in double quotes, inner double quotes doubled, nothing else escaped ("" is an
//           empty text, not NULL)
//   object / array -> its one-line JSON text (", " and ": ", members in order, non-ASCII kept)
//                     quoted as text
std::string _csv_field(const JsonValue& value);
// Appends the CSV field of `value` to `out`.
void append_csv_field(std::string& out, const JsonValue& value);

}  // namespace zelq::streamrail
