#pragma once

#include "connection_params.h"
#include "postgresql_connection.h"
#include "table_data_loader.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QTabWidget;

namespace zelq::sheafpanel {

class TableTabWidget;

// ZELQ多表格Tab控件: the twelve tabs of the selected database, each loaded on a loader thread
// when it is first shown (the current one when a database is selected) and again on request.
//
// GUI thread only. Every load carries a request number; reports of a loader that is no longer
// the current request of its tab (an earlier database, a stopped load) are dropped. Selecting
// a database and cleanup() stop running loaders by cancelling their statements and waiting for
// them. The shared connection is only read here: never opened, closed or replaced.
class ZELQMultiTableWidget : public QWidget {
    Q_OBJECT

public:
    explicit ZELQMultiTableWidget(QWidget* parent = nullptr);
    ~ZELQMultiTableWidget() override;

    void setup_ui();
    void set_connection_params(const zelq::connection_params& params,
                               std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection = nullptr);
    void set_database_title(const QString& database_name);
    void cleanup();

    // Whether a load of `table_name` is under way (its loader has not reported its end).
    bool is_loading(const QString& table_name) const { return busy_.count(table_name) > 0; }

    std::optional<zelq::connection_params> connection_params;
    std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    std::map<QString, TableTabWidget*> table_tabs;
    std::map<QString, std::unique_ptr<TableDataLoader>> data_loaders;
    std::set<QString> tab_refreshed;
    QLabel* title_label = nullptr;
    QTabWidget* tab_widget = nullptr;

signals:
    void status_updated(const QString& text);

public slots:
    void on_tab_changed(int index);
    void refresh_single_table(const QString& table_name);
    void refresh_single_table_with_order(const QString& table_name, bool desc_order);
    void on_table_data_loaded(const QString& table_name, const zelq::sheafpanel::TextRows& data,
                              const QStringList& columns, const QStringList& column_types);
    void on_table_error_occurred(const QString& table_name, const QString& error_msg);
    void on_table_progress_updated(const QString& table_name, const QString& message);
    void on_loader_finished(const QString& table_name);

private:
    // Whether parameters and a connected handle are there; otherwise says which is missing.
    bool connection_ready();
    // Whether no load of `table_name` is under way; otherwise says so.
    bool not_busy(const QString& table_name);
    void start_loader(const QString& table_name, std::optional<int> limit_rows, bool order_desc);
    // First-visit load of a tab: the newest 100 rows of a time-series tab, else the whole tab.
    void load_as_first_visit(const QString& table_name);
    // Cancels every running loader, waits for it and forgets its request.
    void stop_running_loaders();
    bool is_current(const QString& table_name, std::uint64_t request) const;

    std::uint64_t last_request_ = 0;
    std::map<QString, std::uint64_t> current_request_;
    std::uint64_t database_epoch_ = 0;
    std::map<QString, std::uint64_t> shown_epoch_;  // the database epoch of the rows a tab shows
    std::set<QString> busy_;
};

}  // namespace zelq::sheafpanel
