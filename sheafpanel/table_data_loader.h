#pragma once

#include "postgresql_connection.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelq::sheafpanel {

// Rows of display strings, as execute_query returns them.
using TextRows = std::vector<std::vector<std::string>>;

// What one load read: the rows with the column names and type names.
struct table_load {
    TextRows rows;
    QStringList columns;
    QStringList column_types;
};

// 表格数据加载: one load of one tab, a value. The workspace runs it on a background job
// (loopshim::BackgroundJob) on a connection of the job's own, so a load that waits (a table
// lock, a silent server) holds nothing else and is cancelled by severing its job. No widgets;
// any thread.
class TableDataLoader {
public:
    TableDataLoader(QString table_name, std::optional<QStringList> column_names = std::nullopt,
                    std::optional<int> limit_rows = std::nullopt, bool order_desc = false);

    // The statement for this loader's members; throws LoadRefused for a key or column outside
    // the fixed headers.
    std::string _build_query() const;

    // Runs the statement on `handle` (none or disconnected: "数据库连接不可用"). `progress` gets
    // "正在查询 X 表..." before and "已获取 N 条记录" after the statement. Throws LoadFailed
    // with "X 表数据加载失败: " and the cause.
    table_load run(hostlink::PostgreSQLConnection* handle, const std::function<void(const QString&)>& progress) const;

    const QString table_name;
    const QStringList column_names;
    const std::optional<int> limit_rows;
    const bool order_desc;
};

// A failed load; what() is the text the tab shows.
class LoadFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zelq::sheafpanel

Q_DECLARE_METATYPE(zelq::sheafpanel::TextRows)
