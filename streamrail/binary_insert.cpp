/*
 * Inserts a SampleArray into a table through binary COPY, inside one transaction. The input is
 * checked first, and the row width follows the target table's value type from detect_value_type.
 * One buffer, sized for a header, a full chunk and a trailer, is allocated once and reused. Each
 * batch of batch_rows samples is sent as its own complete COPY stream, encoded in chunks of
 * rows_per_buffer.
 */
#include "binary_insert.h"

#include "elapsed.h"

#include "binary_export.h"
#include "copy_format.h"
#include "import_row_encoder.h"
#include "messages.h"
#include "pq_copy.h"
#include "streamrail_error.h"
#include "text_forms.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zelq::streamrail {

namespace {

// Rows are encoded into a buffer of about this size and sent as one COPY message.
constexpr std::size_t SEND_BUFFER_BYTES = std::size_t{512} << 10;
const std::vector<std::string> INSERT_COLUMNS = {"time_stamp", "tag_id", "value", "value_quality"};

// Rejects batch_rows below 1 and names the first sample whose time cannot be represented by its
// index and time, as "#3 " followed by the time.
void check_input(const SampleArray& data, std::int64_t batch_rows) {
    data.check_columns();
    if (batch_rows < 1) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::BATCH_ROWS_INVALID));
    }
    const std::size_t bad = first_unrepresentable_time(data);
    if (bad < data.size()) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::TIME_NOT_REPRESENTABLE) + "#" +
                                                            std::to_string(bad) + " " +
                                                            floating_form(data.time_stamp[bad]));
    }
}

// Sends samples [begin, end) as one complete binary COPY stream.
void send_batch(PGconn* conn, const std::string& sql, const SampleArray& data, std::size_t begin, std::size_t end,
                ValueType type, unsigned char* buffer, std::size_t rows_per_buffer) {
    const std::size_t width = import_row_layout(type).width;
    CopyInStream copy(conn, sql);
    // The header goes only at the start of the first chunk; used is reset to 0 after each send, so
    // later chunks start at the buffer's beginning.
    std::size_t used = PGCOPY_HEADER.size();
    std::copy(PGCOPY_HEADER.begin(), PGCOPY_HEADER.end(), buffer);
    for (std::size_t row = begin; row < end;) {
        const std::size_t rows = std::min(rows_per_buffer, end - row);
        encode_import_rows(data, row, row + rows, type, buffer + used);
        used += rows * width;
        row += rows;
        // The trailer is added only after the last chunk; the buffer has room for it next to a
        // full chunk.
        if (row == end) {
            std::copy(PGCOPY_TRAILER.begin(), PGCOPY_TRAILER.end(), buffer + used);
            used += PGCOPY_TRAILER.size();
        }
        copy.put(reinterpret_cast<const char*>(buffer), used);
        used = 0;
    }
    copy.finish();
}

}  // namespace

insert_result insert_tsdata_binary(PGconn* conn, const SampleArray& data, std::int64_t batch_rows,
                                   std::string_view table) {
    insert_result result;
    // An empty, consistent array returns zeros without touching the connection; an empty,
    // inconsistent one goes on to check_input, which rejects it.
    if (data.empty() && data.columns_consistent()) {
        return result;
    }
    check_input(data, batch_rows);

    const ValueType type = *parse_value_type(detect_value_type(conn, table));
    const std::size_t width = import_row_layout(type).width;
    const std::string sql = copy_from_stdin_sql(table, INSERT_COLUMNS, "BINARY");
    // At least one row per chunk, even if one row were wider than the buffer size.
    const std::size_t rows_per_buffer = std::max<std::size_t>(1, SEND_BUFFER_BYTES / width);
    std::unique_ptr<unsigned char[]> buffer(
        new unsigned char[PGCOPY_HEADER.size() + rows_per_buffer * width + PGCOPY_TRAILER.size()]);

    const std::size_t count = data.size();
    const auto step = static_cast<std::size_t>(batch_rows);
    const auto started = SteadyClock::now();
    std::int64_t batches = 0;
    with_database_errors([&] {
        TransactionScope transaction(conn);
        // For 10 samples and a step of 4, the batches are [0,4), [4,8) and [8,10): three COPY
        // streams, with end never past count.
        for (std::size_t begin = 0; begin < count; begin += std::min(step, count - begin)) {
            const std::size_t end = begin + std::min(step, count - begin);
            send_batch(conn, sql, data, begin, end, type, buffer.get(), rows_per_buffer);
            ++batches;
        }
        // All batches are committed together, only after the last one has been sent.
        transaction.commit();
    });

    result.total_inserted = static_cast<std::int64_t>(count);
    result.insert_time_ms = round_to_2(milliseconds_since(started));
    result.batches_processed = batches;
    // Integer division: 10 rows in 3 batches gives 3.
    result.avg_batch_size = batches > 0 ? result.total_inserted / batches : 0;
    return result;
}

}  // namespace zelq::streamrail
