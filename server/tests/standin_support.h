#pragma once

#include "test_server.h"

#include <cstdint>
#include <string>
#include <vector>

// Helpers for the tests of the server side: statements whose failure is the point of the test,
// the notices a connection receives, and COPY into tsdata in text and binary form.
namespace zelq::server_tests {

// Outcome of one statement that may fail.
struct Outcome {
    bool ok = false;
    std::string sqlstate;
    std::string message;  // primary message of the error, empty on success
    PgResultPtr result;
};

// Runs `sql` with text parameters; `types` gives their type OIDs (empty: all left to the server).
Outcome run(PGconn* conn, const std::string& sql, const std::vector<std::string>& params = {},
            const std::vector<Oid>& types = {});

// Collects the primary messages of the notices and warnings a connection receives while the
// object lives; the connection's previous receiver is put back afterwards.
class NoticeLog {
public:
    explicit NoticeLog(PGconn* conn);
    ~NoticeLog();
    NoticeLog(const NoticeLog&) = delete;
    NoticeLog& operator=(const NoticeLog&) = delete;
    const std::vector<std::string>& messages() const { return messages_; }

private:
    static void receive(void* self, const PGresult* result);
    PGconn* conn_;
    PQnoticeReceiver previous_;
    void* previous_arg_;
    std::vector<std::string> messages_;
};

struct Sample {
    std::string time_stamp;  // timestamptz text, e.g. "2024-01-01 00:00:00+00"
    int tag_id = 0;
    float value = 0;
    int value_quality = 256;
};

// One sample given as microseconds since 2000-01-01 UTC, for the binary COPY.
struct BinarySample {
    std::int64_t micros_since_2000 = 0;
    std::int32_t tag_id = 0;
    float value = 0;
    std::int16_t value_quality = 256;
};

// COPY tsdata FROM STDIN in text form; throws on failure.
void copy_text(PGconn* conn, const std::vector<Sample>& samples);

// COPY tsdata FROM STDIN WITH (FORMAT binary); throws on failure.
void copy_binary(PGconn* conn, const std::vector<BinarySample>& samples);

// Microseconds since 2000-01-01 UTC of a UTC date and time.
std::int64_t micros_since_2000(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The rows of a query as text, one vector per row (NULL as "[null]").
std::vector<std::vector<std::string>> rows_of(PGconn* conn, const std::string& sql);

}  // namespace zelq::server_tests
