#pragma once

#include "background_job.h"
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

// ZELQ多表格Tab控件: the twelve tabs of the selected database, each loaded when it is first shown
// (the current one when a database is selected) and again on request.
//
// GUI thread only; it never waits on the server. Each tab's loads run on a background job of the
// tab with a connection of the job's own (from the connection parameters), so a load that waits
// holds nothing else. A newer request of the same tab severs the running one; selecting a
// database severs every running load and drops its reports; cleanup() severs and joins them,
// wind_down() severs them and lets them end on their own.
// A load that fails because the server cannot be reached shows one box for the outage (the
// other tabs say "❌ 加载失败" without a box) and emits connection_lost. The status line gets
// "已加载 X 表格" after every load that ends, failed ones too. The shared connection is only
// handed on here (tags editor, retention form): never opened, closed or replaced.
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
    // Severs every load and drops its report without joining (the window closes).
    void wind_down();

    // Whether a load of `table_name` is under way (its job has not reported its end).
    bool is_loading(const QString& table_name) const { return busy_.count(table_name) > 0; }
    // Severs every running load and drops its reports (returns at once).
    void stop_running_loads();

    std::optional<zelq::connection_params> connection_params;
    std::shared_ptr<hostlink::PostgreSQLConnection> shared_connection;
    std::map<QString, TableTabWidget*> table_tabs;
    // The newest load requested of each tab.
    std::map<QString, std::unique_ptr<TableDataLoader>> data_loaders;
    std::set<QString> tab_refreshed;
    QLabel* title_label = nullptr;
    QTabWidget* tab_widget = nullptr;

signals:
    void status_updated(const QString& text);
    // A load failed because the server could not be reached (once per outage).
    void connection_lost(const QString& message);

public slots:
    void on_tab_changed(int index);
    void refresh_single_table(const QString& table_name);
    void refresh_single_table_with_order(const QString& table_name, bool desc_order);
    void on_table_data_loaded(const QString& table_name, const zelq::sheafpanel::TextRows& data,
                              const QStringList& columns, const QStringList& column_types);
    void on_table_error_occurred(const QString& table_name, const QString& error_msg, bool show_box = true);
    void on_table_progress_updated(const QString& table_name, const QString& message);
    void on_loader_finished(const QString& table_name);

private:
    // Whether parameters and a connected handle are there; otherwise says which is missing.
    bool connection_ready();
    void start_loader(const QString& table_name, std::optional<int> limit_rows, bool order_desc);
    // First-visit load of a tab: the newest 100 rows of a time-series tab, else the whole tab.
    void load_as_first_visit(const QString& table_name);
    loopshim::BackgroundJob& job_for(const QString& table_name);
    // Severs and joins every load.
    void cleanup_jobs();

    std::map<QString, std::unique_ptr<loopshim::BackgroundJob>> load_jobs_;
    // Whether the box of the present outage has been shown (until a load succeeds again).
    bool outage_reported_ = false;
    std::uint64_t database_epoch_ = 0;
    std::map<QString, std::uint64_t> shown_epoch_;  // the database epoch of the rows a tab shows
    std::set<QString> busy_;
};

}  // namespace zelq::sheafpanel
