/*
 * Lays out the database list beside the table workspace, then switches to a managed database over
 * one long-lived connection opened in a background job. Each switch or reconnect opens a new
 * handle in a fresh cancel group; only when it arrives is the previous handle's group severed and
 * the handle disconnected in another job. A 90-second timer and the workspace's lost-connection
 * signal probe the current handle, and a failed probe reconnects to the same database.
 * handle_generation_ tags probes so that answers about a replaced handle are ignored. Closing
 * severs every group before the jobs are wound down.
 */
#include "helmframe_window.h"

#include "managed_names.h"

#include "connection_probe.h"
#include "console_line.h"
#include "group_handle.h"
#include "message_boxes.h"
#include "pq_statement.h"
#include "shelfview.h"
#include "zelq_multi_table_widget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace zelq::helmframe {

namespace {

// The probe period of the connection monitor, and the connect timeout set on every long-connection
// record.
constexpr int kMonitorIntervalMs = 90000;
constexpr int kLongConnectionTimeoutSeconds = 10;

const char* const kWindowStyle = R"(
            QMainWindow {
                background-color: #f8f9fa;
            }
            QSplitter::handle {
                background-color: #dee2e6;
                width: 2px;
            }
            QSplitter::handle:hover {
                background-color: #adb5bd;
            }
        )";

bool is_managed(const QString& name) {
    return zelq::is_managed_database_name(name.toStdString());
}

}  // namespace

// The UI is built first because initialize_database_connection writes to the status labels and to
// the Shelfview that setup_ui creates.
HelmframeWindow::HelmframeWindow(const ::zelq::connection_params& params, const QStringList& databases)
    : QMainWindow(nullptr), connection_params(params), available_databases(databases) {
    setup_ui();
    initialize_database_connection();
}

HelmframeWindow::~HelmframeWindow() {
    // Severs both the current handle's group and a pending connect's group, so no background wait
    // on either outlives the window.
    for (const auto& group : {connection_group_, connecting_group_}) {
        if (group) {
            group->sever();
        }
    }
}

// True only when none of the window's jobs and no list refresh in the Shelfview is running; the
// workspace's own jobs are not counted.
bool HelmframeWindow::idle() const {
    return !connect_job_.running() && !probe_job_.running() && !create_job_.running() && !retire_job_.running() &&
           !shelfview->list_refresh_running();
}

QString HelmframeWindow::server_address() const {
    return QString::fromStdString(connection_params.host) + ":" + QString::number(connection_params.port);
}

::zelq::connection_params HelmframeWindow::params_for(const QString& database_name) const {
    ::zelq::connection_params record = connection_params;
    // Copies the whole login and changes only the database.
    record.database = database_name.toStdString();
    return record;
}

void HelmframeWindow::setup_ui() {
    setWindowTitle(QStringLiteral("ZELQ 数据库管理器 ") + server_address());

    // The icon is looked up in pics beside the executable; a missing file gives an empty icon, and
    // the printed path helps to find it.
    const QString icon_path = QCoreApplication::applicationDirPath() + QStringLiteral("/./pics/manager_icon.ico");
    print_line(QStringLiteral("当前图标路径: ") + icon_path);
    setWindowIcon(QIcon(icon_path));

    resize(1000, 800);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setContentsMargins(5, 5, 5, 5);
    main_layout->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 5, 10, 5);
    auto* title = new QLabel(QStringLiteral("🗃️ ZELQ 数据库管理器 ") + server_address(), central);
    title->setFont(QFont(QString(), 15, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #2c3e50; padding: 5px;"));
    header->addWidget(title);
    header->addStretch();
    main_layout->addLayout(header);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    main_layout->addWidget(splitter);

    // Created without a parent; the splitter takes ownership when the widget is added to it.
    shelfview = new shelfview::Shelfview();
    shelfview->set_connection_params(connection_params);
    connect(shelfview, &shelfview::Shelfview::database_selected, this, &HelmframeWindow::on_database_selected);
    connect(shelfview, &shelfview::Shelfview::create_database_requested, this,
            &HelmframeWindow::on_create_database_requested);
    connect(shelfview, &shelfview::Shelfview::delete_database_requested, this,
            &HelmframeWindow::on_delete_database_requested);
    connect(shelfview, &shelfview::Shelfview::reset_database_requested, this,
            &HelmframeWindow::on_reset_database_requested);
    splitter->addWidget(shelfview);

    multi_table_widget = new sheafpanel::ZELQMultiTableWidget();
    connect(multi_table_widget, &sheafpanel::ZELQMultiTableWidget::status_updated, this,
            &HelmframeWindow::update_global_status);
    // A load that lost the server probes at once instead of at the monitor's next tick.
    connect(multi_table_widget, &sheafpanel::ZELQMultiTableWidget::connection_lost, this,
            &HelmframeWindow::check_connection_status);
    splitter->addWidget(multi_table_widget);

    setup_status_bar();
    setStyleSheet(QString::fromUtf8(kWindowStyle));
}

void HelmframeWindow::setup_status_bar() {
    QStatusBar* bar = statusBar();
    // The left label shows the server and database; the permanent right label carries progress
    // texts that show_status_for timers clear.
    status_database_label = new QLabel(QStringLiteral("请先登录数据库服务器"));
    status_database_label->setStyleSheet(QStringLiteral("color: #2c3e50; padding: 2px 10px;"));
    bar->addWidget(status_database_label, 1);
    status_loading_label = new QLabel(QString());
    status_loading_label->setStyleSheet(QStringLiteral("color: #7f8c8d; padding: 2px 10px;"));
    status_loading_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(status_loading_label);
}

void HelmframeWindow::initialize_database_connection() {
    status_database_label->setText(QStringLiteral("已连接到服务器 ") + server_address());
    status_loading_label->setText(QString());
    shelfview->update_database_list(available_databases);
    // Only managed names take part in the automatic first switch, e.g. with a and b managed and no
    // zelq_default, a is opened.
    QStringList managed;
    for (const QString& name : available_databases) {
        if (is_managed(name)) {
            managed.append(name);
        }
    }
    // Said once the first switch has ended, as before any switch ran in the background.
    const auto report = [this, count = managed.size()] {
        print_line(QStringLiteral("✓ 数据库服务器连接成功: ") + server_address());
        print_line(QStringLiteral("✓ 找到 ") + QString::number(count) + QStringLiteral(" 个ZELQ数据库"));
    };
    // With no managed database no connection is opened, pg_connection stays empty and the monitor
    // never starts.
    if (managed.isEmpty()) {
        report();
        return;
    }
    // The report is passed as then, which switch_database calls on success and on failure alike,
    // so it prints even when the first switch failed.
    switch_database(managed.contains(QStringLiteral("zelq_default")) ? QStringLiteral("zelq_default") : managed.first(),
                    report);
}

void HelmframeWindow::on_database_selected(const QString& database_name) {
    switch_database(database_name, [] {});
}

// current_database and the widgets change only on success; after a failure the previous database
// and handle stay, since the old handle is retired only once a new one has arrived.
void HelmframeWindow::switch_database(const QString& database_name, std::function<void()> then) {
    print_line(QStringLiteral("正在切换到数据库: ") + database_name);
    const ::zelq::connection_params record = params_for(database_name);
    establish_long_connection(
        record,
        [this, record, database_name, then] {
            current_database = database_name;
            multi_table_widget->set_connection_params(record, pg_connection);
            multi_table_widget->set_database_title(database_name);
            shelfview->set_connected_database(database_name);
            show_current_database();
            print_line(QStringLiteral("✓ 成功切换到数据库: ") + database_name);
            then();
        },
        [this, then](const QString& message) {
            print_line(QStringLiteral("✗ 切换数据库失败: ") + single_line(message));
            loopshim::critical(this, QStringLiteral("错误"), QStringLiteral("切换数据库时出错:\n\n") + message);
            status_database_label->setText(QStringLiteral("数据库切换失败"));
            status_loading_label->setText(QString());
            then();
        });
}

void HelmframeWindow::show_current_database() {
    if (current_database) {
        status_database_label->setText(QStringLiteral("当前数据库: ") + server_address() + "/" + *current_database);
    }
}

void HelmframeWindow::establish_long_connection(const ::zelq::connection_params& params, std::function<void()> done,
                                                std::function<void(const QString&)> failed) {
    ::zelq::connection_params record = params;
    // Every long connection is opened with a 10-second connect timeout, whatever the login record
    // carried.
    record.connect_timeout_seconds = kLongConnectionTimeoutSeconds;
    // The handle gets a group of its own that outlives the job; a newer request or closing severs
    // the group of the connect it supersedes.
    if (connecting_group_) {
        // A connect still under way is severed, so of two quick switches only the later one can
        // complete.
        connecting_group_->sever();
    }
    auto group = std::make_shared<CancelGroup>();
    connecting_group_ = group;
    connect_job_.start(
        [record, group](loopshim::JobContext& context) {
            // The handle joins the group made above rather than the job's group, so it stays
            // cancellable after the job has ended.
            hostlink::GroupHandle opened = hostlink::open_handle(record, *group);
            // A job cancelled after the connect succeeded throws here instead of delivering the
            // handle.
            context.throw_if_cancelled();
            return std::make_shared<hostlink::GroupHandle>(std::move(opened));
        },
        [this, record, group, done](const std::shared_ptr<hostlink::GroupHandle>& opened) {
            // The old handle is retired before the fields take the new one, because
            // retire_long_connection acts on whatever pg_connection holds at that moment.
            connecting_group_.reset();
            retire_long_connection();
            pg_connection = opened->handle;
            connection_group_ = group;
            connection_enrolment_ = std::move(opened->enrolment);
            // Raising the generation makes on_probe_finished ignore answers from probes started on
            // the old handle.
            ++handle_generation_;
            start_connection_monitor();
            print_line(QStringLiteral("✓ 长连接已建立到数据库: ") + QString::fromStdString(record.database));
            done();
        },
        [this, group, failed](const loopshim::JobFailure& failure) {
            // The new group is severed on any failure; a cancelled connect reports nothing and
            // calls neither callback, so a switch's then is not called either.
            group->sever();
            connecting_group_.reset();
            if (failure.cancelled) {
                return;
            }
            print_line(QStringLiteral("✗ 建立长连接失败: ") + single_line(failure.message));
            failed(failure.message);
        });
}

void HelmframeWindow::retire_long_connection() {
    if (!pg_connection) {
        return;
    }
    // Probe results still pending for the old handle are discarded before the handle goes.
    probe_job_.drop_results();
    if (connection_group_) {
        connection_group_->sever();  // every wait on the old handle ends now
    }
    connection_enrolment_ = CancelGroup::Enrolment();
    connection_group_.reset();
    // The old handle is disconnected in retire_job_, so the GUI thread does not wait on the
    // server; the lambda's copy keeps the handle alive until then.
    std::shared_ptr<hostlink::PostgreSQLConnection> old = std::move(pg_connection);
    pg_connection.reset();
    retire_job_.start([old](loopshim::JobContext&) { old->disconnect(); }, [] {},
                      [](const loopshim::JobFailure&) {}, /*sever_previous=*/false);
}

// Any previous timer is replaced, so each new handle restarts the 90-second interval from zero.
void HelmframeWindow::start_connection_monitor() {
    if (connection_timer) {
        connection_timer->stop();
    }
    // A parentless QTimer owned by the unique_ptr; closeEvent stops and destroys it.
    connection_timer = std::make_unique<QTimer>();
    connect(connection_timer.get(), &QTimer::timeout, this, &HelmframeWindow::check_connection_status);
    connection_timer->start(kMonitorIntervalMs);
    print_line(QStringLiteral("✓ 连接状态监控已启动"));
}

void HelmframeWindow::check_connection_status() {
    if (!pg_connection || probe_job_.running() || connect_job_.running()) {
        return;  // a probe or a reconnect still under way answers for this tick too
    }
    // The generation is captured when the probe starts; a reconnect before the answer changes it,
    // and the answer is then ignored.
    const quint64 token = handle_generation_;
    probe_job_.start(
        [handle = pg_connection](loopshim::JobContext& context) { return probe_connection(*handle, &context.group()); },
        [this, token](const QString& failure) { on_probe_finished(token, failure); },
        [this, token](const loopshim::JobFailure& failure) {
            // A cancelled probe reports nothing; any other job failure is handled as a failed
            // probe carrying its message.
            if (!failure.cancelled) {
                on_probe_finished(token, failure.message);
            }
        });
}

void HelmframeWindow::on_probe_finished(quint64 token, const QString& failure) {
    if (!pg_connection || token != handle_generation_ || !current_database) {
        return;  // about a handle that has been replaced or closed since
    }
    // An empty failure string means the probe succeeded.
    if (failure.isEmpty()) {
        print_line(QStringLiteral("✓ 数据库连接正常 [") + *current_database + QStringLiteral("] ") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        return;
    }
    print_line(QStringLiteral("⚠ 检测到连接断开，尝试重新连接: ") + failure);
    status_database_label->setText(QStringLiteral("⚠ 数据库连接已断开，正在重新连接..."));
    // Always the database the workspace shows: a rebuild never moves it elsewhere.
    const QString database = *current_database;
    const ::zelq::connection_params record = params_for(database);
    // A reconnect gives the new handle only to the workspace; current_database and the Shelfview
    // keep their values.
    establish_long_connection(
        record,
        [this, record] {
            multi_table_widget->set_connection_params(record, pg_connection);
            show_current_database();
            print_line(QStringLiteral("✓ 数据库连接已自动恢复"));
        },
        [this](const QString& message) {
            print_line(QStringLiteral("✗ 自动重连失败: ") + single_line(message));
            // After a failed reconnect pg_connection still holds the old handle, because retiring
            // happens only on success, so the next monitor tick probes it again.
            status_database_label->setText(QStringLiteral("⚠ 数据库连接已断开，自动重连失败"));
        });
}

void HelmframeWindow::update_global_status(const QString& message) {
    status_loading_label->setText(message);
}

void HelmframeWindow::closeEvent(QCloseEvent* event) {
    try {
        // The timer stops first, so no new probe starts while the window winds down.
        if (connection_timer) {
            connection_timer->stop();
            connection_timer.reset();
        }
        // Everything that may wait on the server is severed before anything is joined.
        if (connection_group_) {
            connection_group_->sever();
        }
        if (connecting_group_) {
            connecting_group_->sever();
        }
        // Nothing is joined here: a stopped import still rebuilds the key of tsdata off the GUI
        // thread, and the application ends once that has ended (the window is hidden by then).
        connect_job_.wind_down();
        probe_job_.wind_down();
        create_job_.wind_down();
        if (shelfview != nullptr) {
            shelfview->wind_down_background_work();
        }
        if (multi_table_widget != nullptr) {
            multi_table_widget->wind_down();
        }
        retire_job_.wind_down();
        connection_enrolment_ = CancelGroup::Enrolment();
        if (pg_connection) {
            // The current handle is disconnected here on the GUI thread, after its group was
            // severed above.
            pg_connection->disconnect();
            pg_connection.reset();
        }
        print_line(QStringLiteral("✓ 长连接已断开，应用程序正常退出"));
    } catch (const std::exception& failure) {
        print_line(QStringLiteral("⚠ 退出时出现警告: ") + single_line(QString::fromUtf8(failure.what())));
    }
    event->accept();
}

}  // namespace zelq::helmframe
