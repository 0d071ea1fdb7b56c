/*
 * Reads the samples of one time range of tsdata into a SampleArray by three routes. The first is
 * binary COPY through streamrail, which falls back to a CSV COPY spooled into a SpillBuffer and
 * parsed line by line. The second is that CSV path on its own, and the third a plain SELECT
 * fetched whole. All the parsers turn NULL and NaN into a quiet NaN. Only the binary route's
 * result is reordered, by order_samples, because the server sends its rows unsorted.
 */
#include "chunk_readers.h"

#include "pq_connect.h"

#include "binary_export.h"
#include "bundlesave_module.h"
#include "export_error.h"
#include "pq_copy.h"
#include "sample_order.h"
#include "time_bound.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelq::bundlesave {

using zelq::streamrail::SampleArray;

namespace {

// EXTRACT(EPOCH ...) gives the time stamp as seconds since the epoch, which the parsers read as a
// double.
const char* const kCsvSelect = "SELECT EXTRACT(EPOCH FROM time_stamp), tag_id, value FROM public.tsdata ";
// The suffix is appended after a WHERE clause, so it must start with AND.
const std::string kQualityAndOrder =
    "AND " + std::string(zelq::streamrail::QUALITY_PREDICATE) + " ORDER BY time_stamp ASC";
const std::string kArraySql =
    "SELECT EXTRACT(EPOCH FROM time_stamp) AS epoch_ts, tag_id, value FROM public.tsdata "
    "WHERE time_stamp >= $1 AND time_stamp < $2 " +
    kQualityAndOrder;

// The CSV text is read back in 1 MiB blocks, so memory for parsing stays fixed however large the
// spool is.
constexpr std::size_t kParseBlockSize = 1 << 20;

ExportError malformed(std::size_t line_number, std::string_view line, const char* what) {
    // Only the first 200 bytes of the offending line go into the message.
    return ExportError("CSV 数据格式错误 (第 " + std::to_string(line_number) + " 行, " + what +
                       "): " + std::string(line.substr(0, 200)));
}

// A decimal number, NaN or an infinity. With NULL 'NaN' the server writes a NULL as the bare
// marker NaN and a stored not-a-number quoted ("NaN"), so that it differs from the marker: both
// give not-a-number.
bool parse_double(std::string_view field, double& value) {
    // from_chars cannot read the quoted form, so both forms of the marker are matched here first.
    if (field == "NaN" || field == "\"NaN\"") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // An empty field or trailing text such as "1.5x" is rejected.
    return error == std::errc() && end == field.data() + field.size() && !field.empty();
}

void parse_line(std::string_view line, std::size_t line_number, SampleArray& out) {
    const std::size_t first_comma = line.find(',');
    const std::size_t second_comma =
        first_comma == std::string_view::npos ? first_comma : line.find(',', first_comma + 1);
    // Exactly two commas are required: "1,2" and "1,2,3,4" both throw.
    if (second_comma == std::string_view::npos || line.find(',', second_comma + 1) != std::string_view::npos) {
        throw malformed(line_number, line, "字段数不是 3");
    }
    const std::string_view time_field = line.substr(0, first_comma);
    const std::string_view tag_field = line.substr(first_comma + 1, second_comma - first_comma - 1);
    const std::string_view value_field = line.substr(second_comma + 1);

    double time_stamp = 0.0;
    // A NaN time stamp cannot be placed in time, so it is rejected while a NaN value is kept.
    if (!parse_double(time_field, time_stamp) || std::isnan(time_stamp)) {
        throw malformed(line_number, line, "time_stamp 不是数字");
    }
    std::int32_t tag = 0;
    // The tag must fit in int32; an out-of-range value sets an error and is reported as malformed.
    const auto [tag_end, tag_error] = std::from_chars(tag_field.data(), tag_field.data() + tag_field.size(), tag);
    if (tag_error != std::errc() || tag_end != tag_field.data() + tag_field.size() || tag_field.empty()) {
        throw malformed(line_number, line, "tag_id 不是整数");
    }
    double value = 0.0;
    if (!parse_double(value_field, value))
        throw malformed(line_number, line, "value 不是数字");
    out.push_back(time_stamp, tag, value);
}

// Text result value of row r, column c, NaN for NULL; false when it is no number.
bool result_double(const PGresult* result, int r, int c, double& value) {
    if (PQgetisnull(result, r, c)) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return parse_double(PQgetvalue(result, r, c), value);
}

}  // namespace

namespace detail {

void parse_sample_csv(SpillBuffer& storage, SampleArray& out) {
    // Rewinding lets parsing start from the beginning whatever was last written or read.
    storage.rewind();
    // Roughly one sample per 32 bytes of text is reserved; 3.2 MB of CSV reserves room for 100,000
    // more.
    out.reserve(out.size() + storage.size() / 32);
    std::vector<char> block(kParseBlockSize);
    std::string carry;  // an unfinished line from the previous block
    std::size_t line_number = 0;
    for (;;) {
        const std::size_t got = storage.read(block.data(), block.size());
        if (got == 0)
            break;
        std::string_view text(block.data(), got);
        std::size_t position = 0;
        // A line split across blocks is joined here: a block ending in "1700,5,2." followed by one
        // starting "5\n" gives "1700,5,2.5".
        if (!carry.empty()) {
            const std::size_t newline = text.find('\n');
            // A block with no newline at all extends the carried line, so a line longer than a
            // block still parses.
            if (newline == std::string_view::npos) {
                carry.append(text);
                continue;
            }
            carry.append(text.substr(0, newline));
            parse_line(carry, ++line_number, out);
            carry.clear();
            position = newline + 1;
        }
        for (;;) {
            const std::size_t newline = text.find('\n', position);
            if (newline == std::string_view::npos) {
                carry.assign(text.substr(position));
                break;
            }
            parse_line(text.substr(position, newline - position), ++line_number, out);
            position = newline + 1;
        }
    }
    // A last line without a trailing newline is still parsed.
    if (!carry.empty())
        parse_line(carry, ++line_number, out);
}

SampleArray export_tsdata_via_copy_csv(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                       std::size_t memory_limit) {
    require_module();
    if (conn == nullptr)
        throw ExportError("数据库未连接");
    using zelq::streamrail::TimeBound;
    // The bounds are written into the statement as literals through sql_literal; NULL 'NaN'
    // produces the marker that parse_double accepts.
    const std::string sql = std::string("COPY (") + kCsvSelect +
                            "WHERE time_stamp >= " + TimeBound::from_date_time(start).sql_literal(conn) +
                            " AND time_stamp < " + TimeBound::from_date_time(end).sql_literal(conn) + " " +
                            kQualityAndOrder + ") TO STDOUT WITH (FORMAT CSV, HEADER FALSE, NULL 'NaN')";
    // Up to memory_limit bytes stay in memory; beyond that the spool goes to an anonymous file.
    SpillBuffer storage(memory_limit);
    with_export_errors([&] {
        zelq::copy_out(conn, sql, [&storage](const char* data, std::size_t size) { storage.append(data, size); });
    });
    SampleArray samples;
    parse_sample_csv(storage, samples);
    // The storage is closed only after parsing, which reads it back from its start.
    storage.close();
    return samples;
}

}  // namespace detail

SampleArray export_tsdata_via_copy(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                   const zelq::line_sink& out) {
    SampleArray samples;
    // The value type is detected on this connection for every call.
    export_tsdata_via_copy(conn, start, end, samples, std::nullopt, out);
    return samples;
}

void export_tsdata_via_copy(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end, SampleArray& samples,
                            const std::optional<std::string>& value_type, const zelq::line_sink& out) {
    require_module();
    try {
        zelq::streamrail::export_tsdata_binary_unordered(
            conn, zelq::streamrail::TimeBound::from_date_time(start), zelq::streamrail::TimeBound::from_date_time(end),
            value_type ? *value_type : zelq::streamrail::detect_value_type(conn, "tsdata"), samples);
    } catch (const std::exception& error) {
        // A cancelled statement (the export is being stopped) ends the chunk.
        if (zelq::is_cancelled_statement(error))
            throw;
        zelq::emit_lines(out, std::string("⚠ 二进制导出不可用，回退 CSV 路径: ") + error.what());
        // The fallback assigns a new array, so the room kept in `samples` is not reused on this
        // path.
        samples = detail::export_tsdata_via_copy_csv(conn, start, end);
    }
    // Both routes are ordered here, so the CSV result is sorted by order_samples as well.
    order_samples(samples);
}

SampleArray export_tsdata_to_array(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end) {
    require_module();
    if (conn == nullptr)
        throw ExportError("数据库未连接");
    // The bounds go to the server as text parameters $1 and $2.
    const std::string start_text = zelq::iso_form(start);
    const std::string end_text = zelq::iso_form(end);
    const zelq::PgResultPtr result = with_export_errors([&] {
        return zelq::run_statement(conn, kArraySql, {start_text, end_text});
    });
    const int rows = PQntuples(result.get());
    SampleArray samples;
    samples.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        double time_stamp = 0.0;
        double value = 0.0;
        std::int32_t tag = 0;
        // A NULL tag_id comes back as empty text and fails the integer parse below.
        const std::string_view tag_text(PQgetvalue(result.get(), r, 1));
        const auto [tag_end, tag_error] = std::from_chars(tag_text.data(), tag_text.data() + tag_text.size(), tag);
        if (!result_double(result.get(), r, 0, time_stamp) || !result_double(result.get(), r, 2, value) ||
            tag_error != std::errc() || tag_end != tag_text.data() + tag_text.size()) {
            // Rows are reported counting from 1.
            throw ExportError("无法解析查询结果的第 " + std::to_string(r + 1) + " 行");
        }
        samples.push_back(time_stamp, tag, value);
    }
    return samples;
}

}  // namespace zelq::bundlesave
