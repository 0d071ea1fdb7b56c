#include "worker_connections.h"

#include "import_errors.h"
#include "pq_handles.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace zelq::bundleload {

namespace {

// Removes every occurrence of `secret` from `text`, so that no error text carries it.
std::string without_secret(std::string text, const std::string& secret) {
    if (secret.size() < 3)
        return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "***");
        at += 3;
    }
    return text;
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::optional<std::string> run_job(const std::function<void(PGconn*)>& job, PGconn* conn) {
    try {
        job(conn);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

}  // namespace

zelq::PgConnPtr open_worker_connection(const std::string& dsn) {
    char* raw_error = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfoParse(dsn.c_str(), &raw_error));
    zelq::PgBufferPtr parse_error(raw_error);
    if (!options)
        throw ImportError("worker_dsn 连接字符串无效");
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    std::string password;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        keywords.push_back(option->keyword);
        values.push_back(option->val);
        if (std::string(option->keyword) == "password")
            password = option->val;
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    zelq::PgConnPtr conn(PQconnectdbParams(keywords.data(), values.data(), 0));
    if (!conn)
        throw ImportError("无法创建数据库连接");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw ImportError(without_secret(zelq::error_text(conn.get(), nullptr), password));
    }
    return conn;
}

std::vector<std::optional<std::string>> run_on_worker_connections(
    PGconn* fallback, const worker_links* links, const std::vector<std::function<void(PGconn*)>>& jobs) {
    std::vector<std::optional<std::string>> outcomes(jobs.size());
    std::vector<bool> done(jobs.size(), false);
    const std::size_t threads = links == nullptr ? 0 : std::min(links->count, jobs.size());
    if (threads > 0) {
        std::mutex mutex;
        std::size_t next = 0;
        auto drain = [&] {
            zelq::PgConnPtr conn;
            try {
                conn = open_worker_connection(links->dsn);
            } catch (const std::exception&) {
                return;  // the others, or the caller's connection, do this one's share
            }
            for (;;) {
                std::size_t index = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (next >= jobs.size())
                        return;
                    index = next++;
                }
                std::optional<std::string> outcome = run_job(jobs[index], conn.get());
                std::lock_guard<std::mutex> lock(mutex);
                outcomes[index] = std::move(outcome);
                done[index] = true;
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back(drain);
        for (auto& thread : pool)
            thread.join();
    }
    for (std::size_t index = 0; index < jobs.size(); ++index) {
        if (!done[index])
            outcomes[index] = run_job(jobs[index], fallback);
    }
    return outcomes;
}

}  // namespace zelq::bundleload
