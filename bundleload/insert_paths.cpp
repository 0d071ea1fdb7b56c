/*
 * Loads a SampleArray into tsdata by one of three paths and checks whether a file's samples are
 * stored already. batch_insert_tsdata_optimized hands the rows to the binary insert in batches of
 * at least MIN_BINARY_BATCH_ROWS. When binary_path_cannot_carry accepts its failure, it reruns the
 * whole load through the CSV fallback, which sends every batch inside one transaction.
 * batch_insert_tsdata is the legacy path: local-time rows, with each COPY committed on its own.
 * Both CSV paths share send_csv_batches with a row writer, count rows and batches in batch_counts,
 * build the result with finished_result before compressing chunks, and need a connection with no
 * open transaction block.
 */
#include "insert_paths.h"

#include "elapsed.h"

#include "import_errors.h"
#include "index_maintenance.h"
#include "log_text.h"
#include "statement_runner.h"
#include "text_forms.h"
#include "zelq_error.h"

#include "binary_export.h"
#include "copy_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>

namespace zelq::bundleload {

namespace {

// The column order matches the rows that append_fallback_row writes; its trailing comma leaves
// value_quality as an empty unquoted field, which CSV format reads as null.
const std::string CSV_COPY_SQL = "COPY tsdata (time_stamp, tag_id, value, value_quality) FROM STDIN WITH (FORMAT CSV)";

// This floor applies to the binary path only: a batch_size of 50000 becomes 1000000 rows there,
// while the CSV fallback keeps 50000.
constexpr std::size_t MIN_BINARY_BATCH_ROWS = 1000000;

using clock_type = zelq::SteadyClock;

insert_result zero_result() {
    return insert_result{};
}

struct batch_counts {
    std::int64_t total = 0;
    std::int64_t batches = 0;
};

// The average uses integer division: 120001 rows in 3 batches gives 40000. With zero batches it is
// 0 rather than a division by zero.
insert_result finished_result(const batch_counts& counts, clock_type::time_point started) {
    insert_result result;
    result.total_inserted = counts.total;
    result.insert_time_ms = zelq::round_to_2(zelq::milliseconds_since(started));
    result.batches_processed = counts.batches;
    result.avg_batch_size = counts.batches > 0 ? counts.total / counts.batches : 0;
    return result;
}

// libpq has no autocommit switch: a connection is in autocommit mode while no transaction
// block is open, and one that is open is the caller's and is not ended here.
void require_autocommit(PGconn* conn) {
    if (conn == nullptr)
        throw ImportError("connection already closed");
    // Checked before any COPY, because the fallback opens its own TransactionScope and the legacy
    // path relies on each COPY committing alone.
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
        throw ImportError("cannot switch to autocommit mode: a transaction block is open on the connection");
    }
}

bool value_column_is_real(PGconn* conn) {
    // Any type name other than "float8" counts as real, so the values are then written and
    // compared as 32-bit floats.
    return zelq::streamrail::detect_value_type(conn) != "float8";
}

// NaN is tested first. For floats, infinity is tested after narrowing, because a finite double
// beyond float range, such as 1e39, becomes infinite as a float and is written as "Infinity".
// std::to_chars without a precision gives the shortest text that reads back to the same value, and
// 64 bytes hold any such double.
void append_shortest(std::string& out, double value, bool as_float) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    char buffer[64];
    std::to_chars_result written{};
    if (as_float) {
        const float narrow = static_cast<float>(value);
        if (std::isinf(narrow)) {
            out += narrow > 0 ? "Infinity" : "-Infinity";
            return;
        }
        written = std::to_chars(buffer, buffer + sizeof buffer, narrow);
    } else {
        if (std::isinf(value)) {
            out += value > 0 ? "Infinity" : "-Infinity";
            return;
        }
        written = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, written.ptr);
}

void append_utc_instant(std::string& out, double time_stamp) {
    namespace sr = zelq::streamrail;
    // The range check comes first, so an unrepresentable time stamp throws InvalidValueError
    // naming the value before any conversion.
    if (!sr::pg_micros_representable(time_stamp)) {
        throw InvalidValueError("时间戳超出范围: " + zelq::floating_form(time_stamp));
    }
    // The instant written is the time stamp as unix_seconds_to_pg_micros rounds it, shifted by
    // PG_EPOCH_MICROS into the Unix microseconds that utc_from_unix_microseconds reads.
    const std::int64_t unix_micros = sr::unix_seconds_to_pg_micros(time_stamp) + sr::PG_EPOCH_MICROS;
    zelq::DateTime instant = zelq::utc_from_unix_microseconds(unix_micros);
    out += zelq::date_form(instant);
    out += ' ';
    char fraction[32];
    // Always six fractional digits and a fixed "+00" offset, so the text names a UTC instant
    // whatever the server's time zone.
    std::snprintf(fraction, sizeof fraction, "%02d:%02d:%02d.%06d+00", instant.hour, instant.minute, instant.second,
                  instant.microsecond);
    out += fraction;
}

void emit_batch_line(const zelq::line_sink& sink, std::int64_t batches, std::size_t end, std::size_t n,
                     std::int64_t total) {
    // Progress is measured by the end row of the batch: end 150000 of n 200000 gives 75.0. The
    // value n is never zero here, because every caller returns early on empty data.
    const double percent = static_cast<double>(end) / static_cast<double>(n) * 100.0;
    zelq::emit_lines(sink, "    批次 " + std::to_string(batches) + ": " + zelq::fixed_decimals_form(percent, 1) +
                               "% (" + zelq::group_thousands(static_cast<long long>(total)) + "/" +
                               zelq::group_thousands(static_cast<long long>(n)) + ")");
}

std::size_t checked_batch_size(int batch_size) {
    // Zero and negative sizes are refused before the connection is touched.
    if (batch_size < 1)
        throw InvalidValueError("batch_size 必须大于 0");
    return static_cast<std::size_t>(batch_size);
}

void append_fallback_row(std::string& out, double time_stamp, std::int32_t tag_id, double value, bool real_values) {
    append_utc_instant(out, time_stamp);
    out += ',';
    out += std::to_string(tag_id);
    out += ',';
    append_shortest(out, value, real_values);
    out += ",\n";
}

// Sends the rows in batches of `rows_per_batch`, each batch formatted into one buffer and sent
// with one COPY, with a progress line after each.
template <class RowWriter>
void send_csv_batches(PGconn* conn, const SampleArray& data, std::size_t rows_per_batch, const zelq::line_sink& sink,
                      batch_counts& counts, RowWriter write_row) {
    const std::size_t n = data.size();
    std::string buffer;
    // With n = 120000 and 50000 rows per batch, this gives the ranges [0,50000), [50000,100000)
    // and [100000,120000). The buffer is cleared rather than rebuilt, so its capacity carries over
    // between batches.
    for (std::size_t i = 0; i < n; i += rows_per_batch) {
        const std::size_t end = std::min(i + rows_per_batch, n);
        buffer.clear();
        for (std::size_t row = i; row < end; ++row) {
            write_row(buffer, data.time_stamp[row], data.tag_id[row], data.value[row]);
        }
        copy_in(conn, CSV_COPY_SQL, buffer);
        // The counts grow only after copy_in returns, so when a batch throws they still hold only
        // the batches sent before it.
        counts.total += static_cast<std::int64_t>(end - i);
        ++counts.batches;
        emit_batch_line(sink, counts.batches, end, n, counts.total);
    }
}

// How many of the samples (microseconds since 2000-01-01 UTC, tags, values) tsdata does not hold
// with the same value; the value compared as the column stores it. $4 and $5 are the least and
// the greatest of the microseconds: the bounds go through the same expression as each sample's
// instant, so no stored row that a sample could match lies outside them.
std::string samples_not_stored_sql(bool real_values) {
    // Only the value comparison changes with real_values: casting f.value to real makes a float8
    // sample equal the stored real it would have become.
    return "SELECT count(*) FROM unnest($1::int8[], $2::int4[], $3::float8[]) AS f(micros, tag_id, value) "
           "WHERE NOT EXISTS (SELECT 1 FROM tsdata AS d WHERE d.tag_id = f.tag_id AND d.time_stamp = " +
           pg_micros_instant("f.micros") + " AND d.time_stamp >= " + pg_micros_instant("$4::int8") +
           " AND d.time_stamp <= " + pg_micros_instant("$5::int8") + " AND d.value = f.value" +
           (real_values ? "::real)" : ")");
}

// Built once, with the float8 form at index 0 and the real form at index 1, and picked by
// value_column_is_real.
const std::string SAMPLES_NOT_STORED_SQL[2] = {samples_not_stored_sql(false), samples_not_stored_sql(true)};

// Caps the rows in each presence query, and with it the size of its three array literals.
constexpr std::size_t PRESENCE_SLICE_ROWS = 50000;

// SQLSTATEs of a server that refuses the binary COPY format itself: the text form may pass.
constexpr const char* BINARY_FORMAT_REFUSALS[] = {
    "22P03",  // invalid_binary_representation: a value column the binary layout does not fit
    "22P04",  // bad_copy_file_format
    "42804",  // datatype_mismatch
    "0A000",  // feature_not_supported
};

}  // namespace

std::string pg_micros_instant(const std::string& micros) {
    // Division and % in the server truncate toward zero, so a negative count stays exact. For
    // example, -1500000 becomes -1 second plus -500000 microseconds.
    return "((timestamp '2000-01-01 00:00:00' + (" + micros + " / 1000000) * interval '1 second' + (" + micros +
           " % 1000000) * interval '1 microsecond') AT TIME ZONE 'UTC')";
}

bool binary_path_cannot_carry(PGconn* conn, const std::exception& error) {
    // The order matters. A broken connection yields false, so the caller rethrows. A failure
    // without a SQLSTATE, or one that is not a zelq::Error, yields true. Otherwise only the codes
    // listed count.
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK)
        return false;  // a lost connection fails every path alike
    const auto* coded = dynamic_cast<const zelq::Error*>(&error);
    const std::string sqlstate = coded != nullptr ? coded->sqlstate() : std::string();
    if (sqlstate.empty())
        return true;  // refused on this side, before the rows reached the server
    return std::any_of(std::begin(BINARY_FORMAT_REFUSALS), std::end(BINARY_FORMAT_REFUSALS),
                       [&sqlstate](const char* code) { return sqlstate == code; });
}

bool samples_already_stored(PGconn* conn, const SampleArray& data) {
    namespace sr = zelq::streamrail;
    // Empty data counts as stored, and no query is run.
    if (data.empty())
        return true;
    // One value-type lookup for the whole call; every slice uses the same statement.
    const std::string& sql = SAMPLES_NOT_STORED_SQL[value_column_is_real(conn) ? 1 : 0];
    for (std::size_t begin = 0; begin < data.size(); begin += PRESENCE_SLICE_ROWS) {
        const std::size_t end = std::min(begin + PRESENCE_SLICE_ROWS, data.size());
        std::string micros = "{";
        std::string tags = "{";
        std::string values = "{";
        std::int64_t least = 0;
        std::int64_t greatest = 0;
        for (std::size_t row = begin; row < end; ++row) {
            // A time stamp that cannot be stored cannot be in the table, so the answer is no
            // without a query.
            if (!sr::pg_micros_representable(data.time_stamp[row]))
                return false;
            const std::int64_t instant = sr::unix_seconds_to_pg_micros(data.time_stamp[row]);
            // least and greatest start from the slice's first row, so each slice's bounds cover
            // only its own samples.
            least = row == begin ? instant : std::min(least, instant);
            greatest = row == begin ? instant : std::max(greatest, instant);
            const char* separator = row == begin ? "" : ",";
            micros += separator + std::to_string(instant);
            tags += separator + std::to_string(data.tag_id[row]);
            values += separator;
            // Values are always written as double text, because $3 is float8; the narrowing to
            // real happens in the SQL.
            append_shortest(values, data.value[row], false);
        }
        micros += '}';
        tags += '}';
        values += '}';
        const zelq::PgResultPtr missing =
            run_statement(conn, sql, {micros, tags, values, std::to_string(least), std::to_string(greatest)});
        // Any count other than "0" means some sample is missing or differs, and the remaining
        // slices are skipped.
        if (zelq::first_value(missing.get()) != "0")
            return false;
    }
    return true;
}

std::string fallback_csv_row(double time_stamp, std::int32_t tag_id, double value, bool real_values) {
    std::string row;
    append_fallback_row(row, time_stamp, tag_id, value, real_values);
    return row;
}

std::string legacy_csv_row(double time_stamp, std::int32_t tag_id, double value) {
    zelq::DateTime local = zelq::local_from_unix_seconds(time_stamp);
    zelq::DateTime as_utc = local;
    as_utc.offset_seconds = 0;
    // The UTC offset is derived by reading the local wall-clock fields as if they were UTC and
    // subtracting the true instant. For example, a local zone of UTC+8 gives 28800000000
    // microseconds, which sets offset_seconds to 28800.
    const std::int64_t offset_micros =
        zelq::to_unix_microseconds(as_utc) - zelq::to_unix_microseconds(zelq::utc_from_unix_seconds(time_stamp));
    local.offset_seconds = static_cast<int>(offset_micros / 1000000);
    return zelq::display_form(local) + "," + std::to_string(tag_id) + "," + zelq::floating_form(value) + ",\n";
}

insert_result batch_insert_tsdata_optimized(PGconn* conn, const SampleArray& data, int batch_size,
                                            const zelq::line_sink& line_sink) {
    if (data.empty())
        return zero_result();
    // batch_size is validated even though it is then raised: 0 still throws, 50000 becomes
    // 1000000, and 2000000 stays as it is.
    const std::size_t rows_per_batch = std::max<std::size_t>(checked_batch_size(batch_size), MIN_BINARY_BATCH_ROWS);
    try {
        return zelq::streamrail::insert_tsdata_binary(conn, data, static_cast<std::int64_t>(rows_per_batch));
    } catch (const std::exception& error) {
        // A bare throw rethrows the original exception object, keeping its type and SQLSTATE for
        // callers such as key-conflict checks.
        if (!binary_path_cannot_carry(conn, error))
            throw;
        // The binary call is all or nothing: after a failure none of its rows is stored.
        zelq::emit_lines(line_sink,
                         std::string("⚠ 二进制导入不可用，回退 CSV 路径: ") + single_line_text(error.what()));
    }
    // The fallback receives the caller's batch_size, not the raised binary batch size.
    return _batch_insert_tsdata_optimized_csv(conn, data, batch_size, line_sink);
}

insert_result _batch_insert_tsdata_optimized_csv(PGconn* conn, const SampleArray& data, int batch_size,
                                                 const zelq::line_sink& line_sink) {
    if (data.empty())
        return zero_result();
    const std::size_t rows_per_batch = checked_batch_size(batch_size);
    const auto started = clock_type::now();
    batch_counts counts;
    // This check runs outside the try, so its failure propagates without the insert error line.
    require_autocommit(conn);
    try {
        const bool real_values = value_column_is_real(conn);
        with_database_errors([&] {
            zelq::TransactionScope transaction(conn);
            send_csv_batches(conn, data, rows_per_batch, line_sink, counts,
                             [real_values](std::string& out, double time_stamp, std::int32_t tag_id, double value) {
                                 append_fallback_row(out, time_stamp, tag_id, value, real_values);
                             });
            // commit is reached only after every batch's COPY has returned.
            transaction.commit();
        });
    } catch (const std::exception& error) {
        zelq::emit_lines(line_sink, std::string("    插入发生错误: ") + single_line_text(error.what()));
        throw;
    }
    // The result is taken before compression, so insert_time_ms does not include compression time.
    insert_result result = finished_result(counts, started);
    try {
        const chunk_compression_result compressed =
            compress_chunks_before_time(conn, zelq::utc_from_unix_seconds(data.time_stamp.front()), line_sink);
        if (compressed.chunks_compressed > 0) {
            zelq::emit_lines(line_sink, "    成功压缩了 " + std::to_string(compressed.chunks_compressed) + " 个chunk");
        }
    } catch (const std::exception&) {
        // Compression only helps later reads; the loaded rows stand either way.
    }
    return result;
}

insert_result batch_insert_tsdata(PGconn* conn, const SampleArray& data, int batch_size,
                                  const zelq::line_sink& line_sink) {
    if (data.empty())
        return zero_result();
    const std::size_t rows_per_batch = checked_batch_size(batch_size);
    const auto started = clock_type::now();
    batch_counts counts;
    require_autocommit(conn);
    // There is no transaction here: each batch commits with its COPY, so a failure in a later
    // batch leaves the earlier batches stored and returns no result.
    send_csv_batches(conn, data, rows_per_batch, line_sink, counts,
                     [](std::string& out, double time_stamp, std::int32_t tag_id, double value) {
                         out += legacy_csv_row(time_stamp, tag_id, value);
                     });
    insert_result result = finished_result(counts, started);
    try {
        const chunk_compression_result compressed =
            compress_chunks_before_time(conn, zelq::local_from_unix_seconds(data.time_stamp.front()), line_sink);
        // Unlike the fallback, this path reports a compression error that comes back in the
        // result, as well as one that is thrown, but only when the error text is non-empty.
        if (compressed.error && !compressed.error->empty()) {
            zelq::emit_lines(line_sink, "    压缩过程出现错误: " + single_line_text(*compressed.error));
        } else if (compressed.chunks_compressed > 0) {
            zelq::emit_lines(line_sink, "    成功压缩了 " + std::to_string(compressed.chunks_compressed) + " 个chunk");
        }
    } catch (const std::exception& error) {
        zelq::emit_lines(line_sink, std::string("    压缩警告: ") + single_line_text(error.what()));
    }
    return result;
}

}  // namespace zelq::bundleload
