#pragma once

#include "postgresql_connection.h"
#include "pq_statement.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelq::sheafpanel {

// Rows of display strings, as execute_query returns them.
using TextRows = std::vector<std::vector<std::string>>;

// 表格数据加载线程: loads the rows of one tab with one statement on the shared connection.
//
// Created and started on the GUI thread; run() and the statement run on the loader's own
// thread, and the signals reach the GUI thread as queued calls with value arguments. A run
// emits one or two progress_updated and then exactly one of data_loaded and error_occurred,
// unless it was cancelled (cancel()), in which case it ends without data_loaded or
// error_occurred. The loader takes the handle's lock for its statement and makes the cancel
// object under it, so cancel() from any thread stops just this loader's statement
// (PQcancel); the handle stays usable. Never ended by QThread::terminate.
class TableDataLoader : public QThread {
    Q_OBJECT

public:
    TableDataLoader(std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection, QString table_name,
                    std::optional<QStringList> column_names = std::nullopt,
                    std::optional<int> limit_rows = std::nullopt, bool order_desc = false);
    // Cancels and waits when still running.
    ~TableDataLoader() override;

    // The statement for this loader's members; throws LoadRefused for a key or column outside
    // the fixed headers.
    std::string _build_query() const;

    // Any thread: the loader sends no statement from now on and the one it runs is cancelled.
    void cancel();
    // GUI thread: cancel() and wait until the thread has ended (repeating the cancel request
    // in case it reached the server before the statement did).
    void stop_and_wait();
    bool cancel_requested() const { return stop_requested_.load(); }

    const std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    const QString table_name;
    const QStringList column_names;
    const std::optional<int> limit_rows;
    const bool order_desc;

signals:
    void data_loaded(const QString& table_name, const zelq::sheafpanel::TextRows& rows, const QStringList& columns,
                     const QStringList& column_types);
    void error_occurred(const QString& table_name, const QString& error_msg);
    void progress_updated(const QString& table_name, const QString& message);

protected:
    void run() override;

private:
    // Runs the statement under the handle's lock with a cancel object in place; none when the
    // loader was cancelled before the statement started.
    std::optional<hostlink::query_result> run_statement(const std::string& statement);
    void send_cancel_request();

    std::atomic<bool> stop_requested_{false};
    std::mutex cancel_mutex_;
    std::unique_ptr<StatementCanceller> canceller_;  // set only while this loader's statement may run
};

}  // namespace zelq::sheafpanel

Q_DECLARE_METATYPE(zelq::sheafpanel::TextRows)
