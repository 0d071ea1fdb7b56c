/*
 * Runs one tab load: the loader's Qt members are turned into the statement through
 * build_table_query, the statement runs on the handle given to run, and the rows come back with
 * column names and type names converted to Qt lists, with every failure rethrown as LoadFailed.
 */
#include "table_data_loader.h"

#include "table_query.h"

#include <stdexcept>

namespace zelq::sheafpanel {

namespace {

constexpr const char* CONNECTION_UNAVAILABLE = "数据库连接不可用";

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

}  // namespace

// A missing column list is kept as an empty one, which the statement builder turns into SELECT *.
TableDataLoader::TableDataLoader(QString table_name_, std::optional<QStringList> column_names_,
                                 std::optional<int> limit_rows_, bool order_desc_)
    : table_name(std::move(table_name_)),
      column_names(column_names_ ? *column_names_ : QStringList()),
      limit_rows(limit_rows_),
      order_desc(order_desc_) {}

std::string TableDataLoader::_build_query() const {
    return build_table_query(table_name.toStdString(), to_std(column_names), limit_rows, order_desc);
}

table_load TableDataLoader::run(hostlink::PostgreSQLConnection* handle,
                                const std::function<void(const QString&)>& progress) const {
    progress("正在查询 " + table_name + " 表...");
    hostlink::query_result result;
    try {
        // Checked inside the try, so a missing connection is reported with the same LoadFailed
        // prefix as a failed statement; a LoadRefused from the builder is wrapped the same way.
        if (handle == nullptr || !handle->is_connected()) {
            throw std::runtime_error(CONNECTION_UNAVAILABLE);
        }
        result = handle->execute_query(_build_query());
    } catch (const std::exception& failure) {
        throw LoadFailed((table_name + " 表数据加载失败: " + QString::fromUtf8(failure.what())).toStdString());
    }
    progress("已获取 " + QString::number(result.rows.size()) + " 条记录");
    return {std::move(result.rows), to_qt(result.column_names), to_qt(result.column_type_names)};
}

}  // namespace zelq::sheafpanel
