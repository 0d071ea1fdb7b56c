#include "table_data_loader.h"

#include "hostlink_texts.h"
#include "table_query.h"

#include <chrono>
#include <stdexcept>

namespace zelq::sheafpanel {

namespace {

constexpr const char* CONNECTION_UNAVAILABLE = "数据库连接不可用";
constexpr unsigned long CANCEL_REPEAT_MS = 100;

QStringList to_qt(const std::vector<std::string>& texts) {
    QStringList out;
    out.reserve(static_cast<int>(texts.size()));
    for (const std::string& text : texts) {
        out.push_back(QString::fromStdString(text));
    }
    return out;
}

std::vector<std::string> to_std(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts) {
        out.push_back(text.toStdString());
    }
    return out;
}

void register_types_once() {
    static const int registered = qRegisterMetaType<TextRows>("zelq::sheafpanel::TextRows");
    (void)registered;
}

}  // namespace

TableDataLoader::TableDataLoader(std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection_,
                                 QString table_name_, std::optional<QStringList> column_names_,
                                 std::optional<int> limit_rows_, bool order_desc_)
    : QThread(nullptr),
      shared_connection(std::move(shared_connection_)),
      table_name(std::move(table_name_)),
      column_names(column_names_ ? *column_names_ : QStringList()),
      limit_rows(limit_rows_),
      order_desc(order_desc_) {
    register_types_once();
}

TableDataLoader::~TableDataLoader() {
    stop_and_wait();
}

std::string TableDataLoader::_build_query() const {
    return build_table_query(table_name.toStdString(), to_std(column_names), limit_rows, order_desc);
}

void TableDataLoader::cancel() {
    stop_requested_ = true;
    send_cancel_request();
}

void TableDataLoader::send_cancel_request() {
    std::lock_guard<std::mutex> guard(cancel_mutex_);
    if (canceller_) {
        canceller_->cancel();
    }
}

void TableDataLoader::stop_and_wait() {
    if (!isRunning()) {
        wait();
        return;
    }
    cancel();
    while (!wait(CANCEL_REPEAT_MS)) {
        send_cancel_request();
    }
}

std::optional<hostlink::query_result> TableDataLoader::run_statement(const std::string& statement) {
    std::lock_guard<std::recursive_mutex> lock(shared_connection->connection_lock);
    PGconn* conn = shared_connection->connection();
    if (conn == nullptr) {
        throw hostlink::DatabaseError(hostlink::texts::NOT_CONNECTED);
    }
    {
        std::lock_guard<std::mutex> guard(cancel_mutex_);
        canceller_ = std::make_unique<StatementCanceller>(conn);
    }
    struct CancelReset {
        TableDataLoader& loader;
        ~CancelReset() {
            std::lock_guard<std::mutex> guard(loader.cancel_mutex_);
            loader.canceller_.reset();
        }
    } reset_after{*this};
    // Checked after the cancel object is in place: a cancel() that found none set the flag first.
    if (stop_requested_) {
        return std::nullopt;
    }
    return shared_connection->execute_query(statement);
}

void TableDataLoader::run() {
    emit progress_updated(table_name, "正在查询 " + table_name + " 表...");
    try {
        if (!shared_connection || !shared_connection->is_connected()) {
            throw std::runtime_error(CONNECTION_UNAVAILABLE);
        }
        const std::string statement = _build_query();
        std::optional<hostlink::query_result> result = run_statement(statement);
        if (!result || stop_requested_) {
            return;
        }
        emit progress_updated(table_name, "已获取 " + QString::number(result->rows.size()) + " 条记录");
        emit data_loaded(table_name, result->rows, to_qt(result->column_names), to_qt(result->column_type_names));
    } catch (const std::exception& failure) {
        if (!stop_requested_) {
            emit error_occurred(table_name, table_name + " 表数据加载失败: " + QString::fromUtf8(failure.what()));
        }
    }
}

}  // namespace zelq::sheafpanel
