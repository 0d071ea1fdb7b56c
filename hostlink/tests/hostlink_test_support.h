#pragma once

#include "test_files.h"
#include "text_helpers.h"

#include "postgresql_connection.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Small helpers shared by the hostlink tests.
namespace zelq::hostlink::test {

// A handle on `database` of the test cluster, not yet connected.
inline std::shared_ptr<PostgreSQLConnection> handle_on(const std::string& database) {
    const auto& server = zelq::testing::test_server();
    return std::make_shared<PostgreSQLConnection>(server.host, server.port, server.user, server.password, database);
}

// Connects `handle`, leaving out what the connect prints.
inline void connect_quietly(PostgreSQLConnection& handle) {
    ::testing::internal::CaptureStdout();
    try {
        handle.connect();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    ::testing::internal::GetCapturedStdout();
}

// A database name no one else uses: prefix, process id and a counter.
inline std::string fresh_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// Drops the database when the test ends, whatever happened.
class DropAtEnd {
public:
    explicit DropAtEnd(std::string name) : name_(std::move(name)) {}
    ~DropAtEnd() {
        try {
            zelq::testing::drop_database_if_exists(name_);
        } catch (...) {
        }
    }
    DropAtEnd(const DropAtEnd&) = delete;
    DropAtEnd& operator=(const DropAtEnd&) = delete;

private:
    std::string name_;
};

// Whether a database of exactly that name exists.
inline bool database_exists(const std::string& name) {
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    return PQntuples(
               zelq::testing::exec_params(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name}).get()) >
           0;
}

// Waits (at most 30 s) until `condition` holds; returns whether it did.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The message of the DatabaseError that `action` throws ("" when it throws none).
template <class Action>
std::string error_of(Action&& action) {
    return zelq::testing::error_of<DatabaseError>(std::forward<Action>(action));
}

}  // namespace zelq::hostlink::test
