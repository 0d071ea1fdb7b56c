#include "standin_support.h"

#include <cstring>
#include <stdexcept>

namespace zelq::server_tests {

using zelq::testing::exec;

Outcome run(PGconn* conn, const std::string& sql, const std::vector<std::string>& params,
            const std::vector<Oid>& types) {
    // The pointers refer into params, which outlive the PQexecParams call below.
    std::vector<const char*> values;
    for (const std::string& p : params) {
        values.push_back(p.c_str());
    }
    Outcome outcome;
    outcome.result.reset(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                      types.empty() ? nullptr : types.data(), values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(outcome.result.get());
    outcome.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!outcome.ok) {
        outcome.sqlstate = sqlstate_of(outcome.result.get());
        const char* primary = PQresultErrorField(outcome.result.get(), PG_DIAG_MESSAGE_PRIMARY);
        // The primary field has no severity prefix, so tests can compare it exactly; error_text is
        // the fallback when it is absent.
        outcome.message = primary != nullptr ? primary : error_text(conn, outcome.result.get());
    }
    return outcome;
}

NoticeLog::NoticeLog(PGconn* conn) : conn_(conn), previous_arg_(nullptr) {
    // Until destruction, every notice on conn goes to receive instead of the previous receiver.
    previous_ = PQsetNoticeReceiver(conn, &NoticeLog::receive, this);
    // PQsetNoticeReceiver does not tell the previous argument; libpq's default needs none.
}

NoticeLog::~NoticeLog() {
    // Restores the saved receiver, so a NoticeLog must be destroyed before its connection is
    // closed.
    PQsetNoticeReceiver(conn_, previous_, previous_arg_);
}

void NoticeLog::receive(void* self, const PGresult* result) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // self is the pointer registered in the constructor; a notice without a primary field is kept
    // as an empty string, so counts stay right.
    static_cast<NoticeLog*>(self)->messages_.push_back(primary != nullptr ? primary : "");
}

namespace {

void send_copy(PGconn* conn, const std::string& statement, const std::string& payload) {
    PgResultPtr start(PQexec(conn, statement.c_str()));
    // Data may be sent only once the statement has put the connection into copy-in state.
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
        throw std::runtime_error("COPY did not start: " + error_text(conn, start.get()));
    }
    if (PQputCopyData(conn, payload.data(), static_cast<int>(payload.size())) != 1 ||
        PQputCopyEnd(conn, nullptr) != 1) {
        throw std::runtime_error("COPY data not sent: " + error_text(conn, nullptr));
    }
    PgResultPtr end(PQgetResult(conn));
    const bool ok = PQresultStatus(end.get()) == PGRES_COMMAND_OK;
    const std::string failure = ok ? std::string() : error_text(conn, end.get());
    // Results are drained until null, so the connection is idle for the next command even after a
    // failure.
    while (PgResultPtr rest{PQgetResult(conn)}) {
    }
    if (!ok) {
        throw std::runtime_error("COPY failed: " + failure);
    }
}

// Writes the low bytes of value, most significant first, as binary COPY requires; put_be(out,
// 0xffff, 2) appends two 0xff bytes, the -1 trailer.
void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

}  // namespace

void copy_text(PGconn* conn, const std::vector<Sample>& samples) {
    std::string payload;
    for (const Sample& s : samples) {
        payload += s.time_stamp + "\t" + std::to_string(s.tag_id) + "\t" + std::to_string(s.value) + "\t" +
                   std::to_string(s.value_quality) + "\n";
    }
    send_copy(conn, "COPY tsdata (time_stamp, tag_id, value, value_quality) FROM STDIN", payload);
}

void copy_binary(PGconn* conn, const std::vector<BinarySample>& samples) {
    // The 11-byte signature that binary COPY starts with; the explicit length keeps the embedded
    // zero byte.
    std::string payload("PGCOPY\n\377\r\n\0", 11);
    put_be(payload, 0, 4);  // flags
    put_be(payload, 0, 4);  // header extension length
    for (const BinarySample& s : samples) {
        // Four fields per tuple, each a 4-byte length then data: 8 bytes of time stamp, 4 of
        // tag_id, 4 of float bits, 2 of value_quality.
        put_be(payload, 4, 2);
        put_be(payload, 8, 4);
        put_be(payload, static_cast<std::uint64_t>(s.micros_since_2000), 8);
        put_be(payload, 4, 4);
        put_be(payload, static_cast<std::uint32_t>(s.tag_id), 4);
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof s.value);
        // Copies the float's bit pattern, unconverted, so put_be can write it big-endian.
        std::memcpy(&bits, &s.value, sizeof bits);
        put_be(payload, 4, 4);
        put_be(payload, bits, 4);
        put_be(payload, 2, 4);
        put_be(payload, static_cast<std::uint16_t>(s.value_quality), 2);
    }
    put_be(payload, 0xffff, 2);  // trailer
    send_copy(conn, "COPY tsdata (time_stamp, tag_id, value, value_quality) FROM STDIN WITH (FORMAT binary)", payload);
}

std::int64_t micros_since_2000(int year, int month, int day, int hour, int minute, int second) {
    // Days from civil (proleptic Gregorian), relative to 2000-01-01.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days_since_1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    // 10957 = 30 × 365 + 7 leap days from 1970 to 2000. For 2000-01-01: y = 1999, era = 4, doe =
    // 146037, days_since_1970 = 10957, result 0.
    const std::int64_t days = days_since_1970 - 10957;
    return ((days * 24 + hour) * 60 + minute) * 60 * 1000000LL + second * 1000000LL;
}

std::vector<std::vector<std::string>> rows_of(PGconn* conn, const std::string& sql) {
    PgResultPtr result = exec(conn, sql);
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            // NULL cells become "[null]" so that they differ from empty strings.
            row.push_back(PQgetisnull(result.get(), r, c) ? "[null]" : PQgetvalue(result.get(), r, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace zelq::server_tests
