#include "helmframe_window.h"

#include "managed_names.h"

#include "console_line.h"
#include "message_boxes.h"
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

constexpr int kMonitorIntervalMs = 90000;
constexpr double kLongConnectionTimeout = 10.0;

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

HelmframeWindow::HelmframeWindow(const ::zelq::connection_params& params, const QStringList& databases)
    : QMainWindow(nullptr), connection_params(params), available_databases(databases) {
    connect(&probe_, &ConnectionProbe::finished, this, &HelmframeWindow::on_probe_finished);
    setup_ui();
    initialize_database_connection();
}

HelmframeWindow::~HelmframeWindow() = default;

QString HelmframeWindow::server_address() const {
    return QString::fromStdString(connection_params.host) + ":" + QString::number(connection_params.port);
}

::zelq::connection_params HelmframeWindow::params_for(const QString& database_name) const {
    ::zelq::connection_params record = connection_params;
    record.database = database_name.toStdString();
    return record;
}

void HelmframeWindow::setup_ui() {
    setWindowTitle(QStringLiteral("ZELQ 数据库管理器 ") + server_address());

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
    splitter->addWidget(multi_table_widget);

    setup_status_bar();
    setStyleSheet(QString::fromUtf8(kWindowStyle));
}

void HelmframeWindow::setup_status_bar() {
    QStatusBar* bar = statusBar();
    status_database_label = new QLabel(QStringLiteral("请先登录数据库服务器"));
    status_database_label->setStyleSheet(QStringLiteral("color: #2c3e50; padding: 2px 10px;"));
    bar->addWidget(status_database_label, 1);
    status_loading_label = new QLabel(QString());
    status_loading_label->setStyleSheet(QStringLiteral("color: #7f8c8d; padding: 2px 10px;"));
    status_loading_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(status_loading_label);
}

void HelmframeWindow::initialize_database_connection() {
    try {
        status_database_label->setText(QStringLiteral("已连接到服务器 ") + server_address());
        status_loading_label->setText(QString());
        shelfview->update_database_list(available_databases);
        QStringList managed;
        for (const QString& name : available_databases) {
            if (is_managed(name)) {
                managed.append(name);
            }
        }
        if (!managed.isEmpty()) {
            on_database_selected(managed.contains(QStringLiteral("zelq_default")) ? QStringLiteral("zelq_default")
                                                                                  : managed.first());
        }
        print_line(QStringLiteral("✓ 数据库服务器连接成功: ") + server_address());
        print_line(QStringLiteral("✓ 找到 ") + QString::number(managed.size()) + QStringLiteral(" 个ZELQ数据库"));
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        print_line(QStringLiteral("✗ 初始化数据库连接失败: ") + message);
        loopshim::critical(this, QStringLiteral("初始化失败"), QStringLiteral("初始化数据库连接时出错:\n\n") + message);
        initialized_ = false;
        close();
    }
}

void HelmframeWindow::on_database_selected(const QString& database_name) {
    print_line(QStringLiteral("正在切换到数据库: ") + database_name);
    try {
        const ::zelq::connection_params record = params_for(database_name);
        establish_long_connection(record);
        current_database = database_name;
        multi_table_widget->set_connection_params(record, pg_connection);
        multi_table_widget->set_database_title(database_name);
        shelfview->set_connected_database(database_name);
        status_database_label->setText(QStringLiteral("当前数据库: ") + server_address() + "/" + database_name);
        print_line(QStringLiteral("✓ 成功切换到数据库: ") + database_name);
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        print_line(QStringLiteral("✗ 切换数据库失败: ") + message);
        loopshim::critical(this, QStringLiteral("错误"), QStringLiteral("切换数据库时出错:\n\n") + message);
        status_database_label->setText(QStringLiteral("数据库切换失败"));
        status_loading_label->setText(QString());
    }
}

void HelmframeWindow::establish_long_connection(const ::zelq::connection_params& params) {
    try {
        auto fresh = std::make_shared<hostlink::PostgreSQLConnection>(params);
        fresh->connect(kLongConnectionTimeout);
        if (pg_connection) {
            pg_connection->disconnect();
        }
        pg_connection = std::move(fresh);
        ++handle_generation_;
        start_connection_monitor();
        print_line(QStringLiteral("✓ 长连接已建立到数据库: ") + QString::fromStdString(params.database));
    } catch (const std::exception& failure) {
        print_line(QStringLiteral("✗ 建立长连接失败: ") + QString::fromUtf8(failure.what()));
        throw;
    }
}

void HelmframeWindow::start_connection_monitor() {
    if (connection_timer) {
        connection_timer->stop();
    }
    connection_timer = std::make_unique<QTimer>();
    connect(connection_timer.get(), &QTimer::timeout, this, &HelmframeWindow::check_connection_status);
    connection_timer->start(kMonitorIntervalMs);
    print_line(QStringLiteral("✓ 连接状态监控已启动"));
}

void HelmframeWindow::check_connection_status() {
    if (!pg_connection) {
        return;
    }
    // A probe still waiting from the previous tick answers for this one too.
    probe_.start(pg_connection, handle_generation_);
}

void HelmframeWindow::on_probe_finished(quint64 token, bool ok, const QString& failure) {
    if (!pg_connection || token != handle_generation_ || !current_database) {
        return;  // about a handle that has been replaced or closed since
    }
    if (ok) {
        print_line(QStringLiteral("✓ 数据库连接正常 [") + *current_database + QStringLiteral("] ") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        return;
    }
    print_line(QStringLiteral("⚠ 检测到连接断开，尝试重新连接: ") + failure);
    try {
        // Always the database the workspace shows: a rebuild never moves it elsewhere.
        const ::zelq::connection_params record = params_for(*current_database);
        establish_long_connection(record);
        multi_table_widget->set_connection_params(record, pg_connection);
        print_line(QStringLiteral("✓ 数据库连接已自动恢复"));
    } catch (const std::exception& rebuild_failure) {
        print_line(QStringLiteral("✗ 自动重连失败: ") + QString::fromUtf8(rebuild_failure.what()));
    }
}

void HelmframeWindow::update_global_status(const QString& message) {
    status_loading_label->setText(message);
}

void HelmframeWindow::closeEvent(QCloseEvent* event) {
    try {
        if (connection_timer) {
            connection_timer->stop();
            connection_timer.reset();
        }
        // The workspace cancels its loaders first: a disconnect waits for the statement that
        // holds the handle, so a slow load would otherwise hold up the close.
        if (multi_table_widget != nullptr) {
            multi_table_widget->cleanup();
        }
        if (pg_connection) {
            pg_connection->disconnect();
            pg_connection.reset();
        }
        print_line(QStringLiteral("✓ 长连接已断开，应用程序正常退出"));
    } catch (const std::exception& failure) {
        print_line(QStringLiteral("⚠ 退出时出现警告: ") + QString::fromUtf8(failure.what()));
    }
    event->accept();
}

}  // namespace zelq::helmframe
