/*
 * Lists the chunks of tsdata that overlap a time range: it queries timescaledb_information.chunks
 * with the bounds passed as ISO text parameters and turns each row into a chunk_row, keeping the
 * server's ordering by range start.
 */
#include "chunk_list.h"

#include "bundlesave_module.h"
#include "pq_statement.h"

#include <stdexcept>
#include <string>

namespace zelq::bundlesave {

namespace {

// The three OR branches catch a chunk that spans the start, one that reaches the end, and one that
// starts inside the range; for [10,20), chunk [5,15) matches the first, [15,25) the second and
// [12,14) the third.
const char* const kListChunksSql =
    "SELECT chunk_name, range_start, range_end, is_compressed "
    "FROM timescaledb_information.chunks "
    "WHERE hypertable_name = 'tsdata' "
    "AND ((range_start <= $1 AND range_end > $2) "
    "OR (range_start < $3 AND range_end >= $4) "
    "OR (range_start >= $5 AND range_start < $6)) "
    "ORDER BY range_start ASC";

}  // namespace

std::vector<chunk_row> list_valid_chunks(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end) {
    require_module();
    if (conn == nullptr)
        throw ExportError("数据库未连接");
    const std::string start_text = zelq::iso_form(start);
    const std::string end_text = zelq::iso_form(end);
    const zelq::PgResultPtr result = with_export_errors([&] {
        return zelq::run_statement(conn, kListChunksSql,
                                   {start_text, start_text, end_text, end_text, start_text, end_text});
    });
    std::vector<chunk_row> chunks;
    const int rows = PQntuples(result.get());
    chunks.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        chunk_row chunk;
        chunk.chunk_name = PQgetvalue(result.get(), r, 0);
        // The range columns come back as the server's text form and are parsed back into DateTime
        // values.
        chunk.range_start = zelq::parse_iso_form(PQgetvalue(result.get(), r, 1));
        chunk.range_end = zelq::parse_iso_form(PQgetvalue(result.get(), r, 2));
        // The boolean column arrives as text "t" or "f"; any other text counts as not compressed.
        chunk.is_compressed = std::string_view(PQgetvalue(result.get(), r, 3)) == "t";
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace zelq::bundlesave
