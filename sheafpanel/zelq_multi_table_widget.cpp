/*
 * Builds a titled tab widget with one TableTabWidget per entry of table_configs and loads each
 * tab's rows in the background, tab by tab. set_connection_params stops the running loads, starts
 * a new database epoch and loads the current tab; every other tab loads on its first visit through
 * on_tab_changed, tracked in tab_refreshed. start_loader marks the tab busy, keeps the newest
 * TableDataLoader of each tab and runs a copy of it on that tab's BackgroundJob. The job's success
 * and failure callbacks go to on_table_data_loaded or on_table_error_occurred, then to
 * on_loader_finished. The epoch counters let an error clear rows left from an earlier database,
 * and outage_reported_ limits connection-loss boxes to one until a load succeeds.
 */
#include "zelq_multi_table_widget.h"

#include "group_handle.h"
#include "line_sink.h"
#include "message_boxes.h"
#include "paginated_table_widget.h"
#include "retention_config_widget.h"
#include "table_headers.h"
#include "table_tab_widget.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zelq::sheafpanel {

namespace {

constexpr const char* TITLE_PREFIX = "\U0001F408\u2B1B ";  // cat, black square, blank

// Picks the tail of the "加载 X" status text; for example "chunks" gives "加载 chunks (最新50个数据块)...",
// and any unlisted name gives just "加载 X...".
QString load_suffix(const QString& table_name) {
    if (table_name == "database_overview") {
        return " (数据库概览)...";
    }
    if (table_name == "table_sizes") {
        return " (前20个最大表)...";
    }
    if (table_name == "chunks") {
        return " (最新50个数据块)...";
    }
    return "...";
}

}  // namespace

ZELQMultiTableWidget::ZELQMultiTableWidget(QWidget* parent) : QWidget(parent) {
    setup_ui();
}

// Joins the loads while the widget and its maps still exist, since every job's callbacks capture
// this.
ZELQMultiTableWidget::~ZELQMultiTableWidget() {
    cleanup_jobs();
}

void ZELQMultiTableWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);

    auto* title_row = new QHBoxLayout();
    title_row->setContentsMargins(5, 1, 5, 1);
    // The title reads "unknow_table" until set_database_title replaces the text after the prefix.
    title_label = new QLabel(QString(TITLE_PREFIX) + "unknow_table", this);
    QFont title_font;
    title_font.setPointSize(15);
    title_font.setBold(true);
    title_label->setFont(title_font);
    title_label->setStyleSheet("color: #2c3e50; padding: 2px 0;");
    title_row->addWidget(title_label);
    title_row->addStretch();
    layout->addLayout(title_row);

    tab_widget = new QTabWidget(this);
    // Connected before any tab is added, so adding the first tab may already call on_tab_changed;
    // that call returns early because connection_params is still empty.
    connect(tab_widget, &QTabWidget::currentChanged, this, &ZELQMultiTableWidget::on_tab_changed);
    tab_widget->setStyleSheet(
        "QTabWidget::pane { border: 1px solid #bdc3c7; border-radius: 5px; background: white; margin-top: -1px; }"
        " QTabBar::tab { background: #ecf0f1; padding: 6px 12px; margin-right: 1px; border-top-left-radius: 4px;"
        " border-top-right-radius: 4px; font-size: 15px; min-height: 18px; min-width: 100px; }"
        " QTabBar::tab:selected { background: white; border-bottom: none; color: #2c3e50; font-weight: bold; }"
        " QTabBar::tab:hover { background: #d5dbdb; }");

    for (const table_config& config : table_configs) {
        const QString key = QString::fromStdString(config.key);
        auto* page = new TableTabWidget(key);
        // Time-series tabs ask for loads through refresh_with_order_requested with a direction,
        // the rest through refresh_requested; refresh_single_table ignores time-series names, so
        // each tab has one load path.
        if (is_time_series_table(config.key)) {
            connect(page, &TableTabWidget::refresh_with_order_requested, this,
                    &ZELQMultiTableWidget::refresh_single_table_with_order);
        } else {
            connect(page, &TableTabWidget::refresh_requested, this, &ZELQMultiTableWidget::refresh_single_table);
        }
        // table_tabs is keyed by config.key, which is also the table_name used by every loader,
        // job, busy entry and epoch map below.
        table_tabs[key] = page;
        tab_widget->addTab(page, QString::fromStdString(config.title));
        tab_widget->setTabToolTip(tab_widget->indexOf(page), QString::fromStdString(config.tooltip));
    }
    layout->addWidget(tab_widget);
}

void ZELQMultiTableWidget::set_connection_params(const zelq::connection_params& params,
                                                 std::shared_ptr<hostlink::PostgreSQLConnection> connection) {
    // Running loads are severed and their results dropped first, and the epoch is raised so that
    // on_table_error_occurred later clears rows a tab still shows from the previous database.
    stop_running_loads();
    ++database_epoch_;
    outage_reported_ = false;
    connection_params = params;
    shared_connection = std::move(connection);
    // Emptying tab_refreshed makes every tab load again on its next visit; for example, after a
    // database switch with the third tab current, only that tab loads now and the others wait
    // until shown.
    tab_refreshed.clear();

    for (const table_config& config : table_configs) {
        // at() finds every key here because setup_ui inserted a page for each config.
        TableTabWidget* page = table_tabs.at(QString::fromStdString(config.key));
        page->set_connection_params(params);
        // A page hands the shared connection to its paginated view or, failing that, its retention
        // form.
        if (pagegrid::PaginatedTableWidget* view = page->paginated_view()) {
            view->set_shared_connection(shared_connection);
        } else if (RetentionConfigWidget* form = page->retention_view()) {
            form->set_shared_connection(shared_connection);
        }
    }

    // An empty database name shows as "unknown" in the status line.
    const QString database = params.database.empty() ? QString("unknown") : QString::fromStdString(params.database);
    const int index = tab_widget->currentIndex();
    // currentIndex is -1 when there are no tabs; then nothing is loaded and only the connected
    // message is emitted.
    auto* page = index >= 0 ? qobject_cast<TableTabWidget*>(tab_widget->widget(index)) : nullptr;
    if (page == nullptr) {
        emit status_updated("已连接到数据库: " + database + " (长连接)");
        return;
    }
    emit status_updated("已连接到数据库: " + database + " (长连接)，正在刷新当前表格...");
    // Loaded as a first visit and marked refreshed, so on_tab_changed does not load it a second
    // time.
    load_as_first_visit(page->table_name);
    tab_refreshed.insert(page->table_name);
}

void ZELQMultiTableWidget::set_database_title(const QString& database_name) {
    title_label->setText(QString(TITLE_PREFIX) + database_name);
}

void ZELQMultiTableWidget::cleanup() {
    cleanup_jobs();
    // The stored loaders go only after cleanup_jobs has severed and stopped every job.
    data_loaders.clear();
    zelq::print_output_line("✓ ZELQMultiTableWidget 资源清理完成");
}

void ZELQMultiTableWidget::wind_down() {
    // Unlike cleanup_jobs this calls no stop on the jobs, so it returns without joining and then
    // hands each job to its own wind_down.
    stop_running_loads();
    for (auto& [key, job] : load_jobs_) {
        job->wind_down();
    }
}

void ZELQMultiTableWidget::cleanup_jobs() {
    // Sever all first, then join: no join waits for another load's sever.
    for (auto& [key, job] : load_jobs_) {
        job->sever();
    }
    for (auto& [key, job] : load_jobs_) {
        job->stop();
    }
    // Clears busy_ and turns off the loading state of the tabs that were still loading when the
    // jobs were stopped.
    stop_running_loads();
}

void ZELQMultiTableWidget::stop_running_loads() {
    for (auto& [key, job] : load_jobs_) {
        job->sever();
        job->drop_results();
    }
    // Only tabs in busy_ are reset, and busy_ is emptied, so is_loading reports false for every
    // tab afterwards.
    for (const QString& key : busy_) {
        const auto page = table_tabs.find(key);
        if (page != table_tabs.end()) {
            page->second->set_loading(false);
        }
    }
    busy_.clear();
}

loopshim::BackgroundJob& ZELQMultiTableWidget::job_for(const QString& table_name) {
    // operator[] creates an empty slot on first use; the job is made then and kept for the tab's
    // later loads, so a new request reaches the same job as the one it replaces.
    std::unique_ptr<loopshim::BackgroundJob>& job = load_jobs_[table_name];
    if (!job) {
        job = std::make_unique<loopshim::BackgroundJob>(this);
    }
    return *job;
}

void ZELQMultiTableWidget::on_tab_changed(int index) {
    // Nothing loads before connection parameters are set, and index is -1 when no tab is current.
    if (!connection_params || index < 0) {
        return;
    }
    auto* page = qobject_cast<TableTabWidget*>(tab_widget->widget(index));
    // A tab already in tab_refreshed is not reloaded by switching back to it; only its own refresh
    // request loads it again.
    if (page == nullptr || tab_refreshed.count(page->table_name) > 0) {
        return;
    }
    emit status_updated("自动加载 " + page->table_name + "...");
    load_as_first_visit(page->table_name);
    tab_refreshed.insert(page->table_name);
}

void ZELQMultiTableWidget::load_as_first_visit(const QString& table_name) {
    // Time-series tabs start in descending order (true); the others take their ordinary load.
    if (is_time_series_table(table_name.toStdString())) {
        refresh_single_table_with_order(table_name, true);
    } else {
        refresh_single_table(table_name);
    }
}

// Each failing check shows a warning box and returns false, so callers just stop.
bool ZELQMultiTableWidget::connection_ready() {
    if (!connection_params) {
        loopshim::warning(this, "错误", "请先设置数据库连接参数");
        return false;
    }
    if (!shared_connection || !shared_connection->is_connected()) {
        loopshim::warning(this, "错误", "数据库长连接不可用，请重新连接");
        return false;
    }
    return true;
}

void ZELQMultiTableWidget::refresh_single_table(const QString& table_name) {
    // A time-series name returns here without a load; those tabs use
    // refresh_single_table_with_order.
    if (!connection_ready() || is_time_series_table(table_name.toStdString())) {
        return;
    }
    // The row limit comes from load_row_limit and goes to the loader unchanged, with order_desc
    // false.
    start_loader(table_name, load_row_limit(table_name.toStdString()), false);
    emit status_updated("加载 " + table_name + load_suffix(table_name));
}

void ZELQMultiTableWidget::refresh_single_table_with_order(const QString& table_name, bool desc_order) {
    if (!connection_ready()) {
        return;
    }
    // Every time-series load asks for TIME_SERIES_LOAD_ROWS rows, whichever direction is chosen.
    start_loader(table_name, TIME_SERIES_LOAD_ROWS, desc_order);
    emit status_updated("加载 " + table_name + " " + (desc_order ? "最新" : "最旧") + "100条...");
}

void ZELQMultiTableWidget::start_loader(const QString& table_name, std::optional<int> limit_rows, bool order_desc) {
    const auto page = table_tabs.find(table_name);
    // An unknown name starts nothing and leaves busy_ untouched.
    if (page == table_tabs.end()) {
        return;
    }
    page->second->set_loading(true);
    auto loader = std::make_unique<TableDataLoader>(table_name, page->second->get_column_names(), limit_rows,
                                                    order_desc);
    // The job gets its own copy of the loader, so when a newer request replaces the map entry,
    // only the stored loader is destroyed and the one a worker runs stays intact.
    const TableDataLoader request = *loader;
    data_loaders[table_name] = std::move(loader);
    // busy_ holds the tab until on_loader_finished or stop_running_loads removes it.
    busy_.insert(table_name);
    // A newer request of the tab severs this one's connection and drops its reports.
    job_for(table_name).start(
        [this, request, params = *connection_params](loopshim::JobContext& context) {
            // Progress messages from the worker go to context.post with the key and message
            // captured by value, and reach on_table_progress_updated through it.
            const auto progress = [this, &context, key = request.table_name](const QString& message) {
                context.post([this, key, message] { on_table_progress_updated(key, message); });
            };
            // The load opens a handle of its own, in the job's group, from params copied when it
            // starts; it does not use shared_connection, and a later set_connection_params does
            // not change a running load.
            hostlink::GroupHandle handle = hostlink::open_handle(params, context.group(), /*repair_retention=*/false);
            try {
                table_load loaded = request.run(handle.handle.get(), progress);
                // The handle is disconnected only on success; on failure its connection goes to
                // check_connection before the rethrow, so the failure callback still gets the
                // error.
                handle->disconnect();
                return loaded;
            } catch (...) {
                context.check_connection(handle->connection());
                throw;
            }
        },
        [this, table_name](const table_load& loaded) {
            // A success ends the present outage, so the next connection loss shows a box again.
            outage_reported_ = false;
            on_table_data_loaded(table_name, loaded.rows, loaded.columns, loaded.column_types);
            on_loader_finished(table_name);
        },
        [this, table_name](const loopshim::JobFailure& failure) {
            // A cancelled load shows no error; it only clears the busy state.
            if (failure.cancelled) {
                on_loader_finished(table_name);
                return;
            }
            QString message = failure.message;
            // The prefix is added only on connection loss and never twice; for example "timeout"
            // on chunks becomes "chunks 表数据加载失败: timeout".
            if (failure.connection_lost && !message.startsWith(table_name + " 表数据加载失败: ")) {
                message = table_name + " 表数据加载失败: " + message;
            }
            // One box per outage: the tabs that fail after it only say so on their page.
            const bool first_of_outage = failure.connection_lost && !outage_reported_;
            // Example: three tabs lose the server in turn; the first shows a box and emits
            // connection_lost, and the next two show the error on their page only, while any other
            // kind of failure shows a box.
            on_table_error_occurred(table_name, message, !failure.connection_lost || first_of_outage);
            if (first_of_outage) {
                outage_reported_ = true;
                emit connection_lost(message);
            }
            // Every ending path, cancelled or failed, goes through on_loader_finished.
            on_loader_finished(table_name);
        });
}

void ZELQMultiTableWidget::on_table_data_loaded(const QString& table_name, const TextRows& data,
                                                const QStringList& columns, const QStringList& column_types) {
    const auto page = table_tabs.find(table_name);
    if (page == table_tabs.end()) {
        return;
    }
    page->second->set_tab_data(data, columns, column_types, connection_params);
    // Records the database epoch of the rows now shown, which on_table_error_occurred compares.
    shown_epoch_[table_name] = database_epoch_;
}

void ZELQMultiTableWidget::on_table_error_occurred(const QString& table_name, const QString& error_msg,
                                                   bool show_box) {
    const auto page = table_tabs.find(table_name);
    if (page == table_tabs.end()) {
        return;
    }
    // operator[] inserts 0 for a tab that never showed rows, so such a tab is cleared once; for
    // example, rows shown at epoch 1, then a database switch to epoch 2 and an error, clear the
    // page and record 2, and later errors keep it.
    if (shown_epoch_[table_name] != database_epoch_) {
        page->second->clear_tab_data();  // no rows of an earlier database under this one
        shown_epoch_[table_name] = database_epoch_;
    }
    page->second->show_error(error_msg, show_box);
}

void ZELQMultiTableWidget::on_table_progress_updated(const QString& table_name, const QString& message) {
    const auto page = table_tabs.find(table_name);
    if (page != table_tabs.end()) {
        page->second->update_status(message);
    }
}

// Runs after success, failure and cancellation alike, so the status line says "已加载" even when the
// load failed.
void ZELQMultiTableWidget::on_loader_finished(const QString& table_name) {
    busy_.erase(table_name);
    const auto page = table_tabs.find(table_name);
    if (page != table_tabs.end()) {
        page->second->set_loading(false);
    }
    emit status_updated("已加载 " + table_name + " 表格");
}

}  // namespace zelq::sheafpanel
