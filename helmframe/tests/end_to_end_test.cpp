// The whole application against the test cluster, driven as an operator would: log in, list,
// create, switch, browse every tab, set the retention, export, create-and-import from that
// package, delete with a second session open, reset, lose and regain the server, close.
// Boxes are answered from a script; the server is reached through a relay that can stop.
#include "application_entry.h"
#include "console_capture.h"
#include "delete_database_dialog.h"
#include "event_wait.h"
#include "export_progress_dialog.h"
#include "gatepanel.h"
#include "helmframe_test_support.h"
#include "helmframe_window.h"
#include "import_progress_dialog.h"
#include "paginated_table_widget.h"
#include "retention_config_widget.h"
#include "sample_data.h"
#include "scripted_dialogs.h"
#include "shelfview.h"
#include "table_tab_widget.h"
#include "tcp_relay.h"
#include "window_driver.h"
#include "zelq_multi_table_widget.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelq::helmframe {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;
using zelq::testing::connect_to;
using zelq::testing::drop_database_if_exists;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

bool wait_until(const std::function<bool()>& condition, int limit_ms = 120000) {
    return zelq::guitesting::wait_until(condition, limit_ms);
}

HelmframeWindow* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<HelmframeWindow*>(widget); window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// The rows of a table that say what it holds, the same in two databases when they are equal.
std::string fingerprint(const std::string& database, const std::string& query) {
    PgConnPtr conn = connect_to(database);
    return query_value(conn.get(), query);
}

const char* const kSamplesFingerprint =
    "SELECT count(*) || '/' || coalesce(sum(tag_id), 0) || '/' || coalesce(round(sum(value)::numeric, 2), 0) || '/' ||"
    " coalesce(min(time_stamp)::text, '') || '/' || coalesce(max(time_stamp)::text, '') FROM tsdata";
const char* const kTagsFingerprint =
    "SELECT string_agg(tag_id || ':' || tag_name || ':' || description::text, ',' ORDER BY tag_id) FROM tags";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& server = zelq::testing::test_server();
        relay_ = std::make_unique<tests::TcpRelay>(server.host, server.port);
        suffix_ = std::to_string(::getpid());
        source_ = "zelq_e2e_source_" + suffix_;
        created_ = "zelq_e2e_created_" + suffix_;
        imported_ = "zelq_e2e_imported_" + suffix_;
        for (const std::string& name : {source_, created_, imported_}) {
            drop_database_if_exists(name);
        }
        // A database with the sample plant in it, made from the template as the program would.
        PgConnPtr admin = connect_to("postgres");
        exec(admin.get(), "CREATE DATABASE \"" + source_ + "\" TEMPLATE zelq_template");
        PgConnPtr source = connect_to(source_);
        exec(source.get(), "SELECT install_policies()");
        exec(source.get(), SAMPLE_DATA_SQL);
    }
    void TearDown() override {
        for (const std::string& name : {source_, created_, imported_}) {
            drop_database_if_exists(name);
        }
    }

    // The operator's session in the open window: every step from the list to the monitor.
    void run_session(HelmframeWindow& window, ScriptedDialogs& boxes, ConsoleCapture& console, QTemporaryDir& packages);

    std::unique_ptr<tests::TcpRelay> relay_;
    std::string suffix_;
    std::string source_;
    std::string created_;
    std::string imported_;
};

TEST_F(EndToEnd, FromLoginToClose) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ScriptedDialogs boxes;
    ConsoleCapture console;
    const auto& server = zelq::testing::test_server();
    QTemporaryDir packages;
    bool scenario_done = false;

    // Log in through the real dialog.
    tests::when_modal<gatepanel::Gatepanel>([&](gatepanel::Gatepanel& login) {
        login.host_edit->setText(QString::fromStdString(server.host));
        login.port_spin->setValue(relay_->port());
        login.user_edit->setText(QString::fromStdString(server.user));
        login.password_edit->setText(QString::fromStdString(server.password));
        login.test_and_connect();
    });

    // Once the main window is up (and the application's own loop runs), the operator's session
    // runs inside that loop; the window is closed afterwards whatever happened.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        HelmframeWindow* window = main_window();
        if (window == nullptr || QApplication::activeModalWidget() != nullptr) {
            return;
        }
        poll.stop();
        run_session(*window, boxes, console, packages);
        scenario_done = !HasFatalFailure();
        window->close();
    });
    poll.start();

    const int status = run_application(*app);
    EXPECT_TRUE(scenario_done);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(console.contains("✅ 登录成功，创建主窗口...\n"));
    EXPECT_TRUE(console.contains("🎉 主窗口已显示，应用程序运行中...\n"));
    EXPECT_TRUE(console.contains("✓ 长连接已断开，应用程序正常退出\n"));
    for (const auto& box : boxes.boxes()) {
        EXPECT_NE(box.icon, loopshim::BoxIcon::critical) << box.title.toStdString() << ": " << box.text.toStdString();
    }
}

void EndToEnd::run_session(HelmframeWindow& window, ScriptedDialogs& boxes, ConsoleCapture& console,
                           QTemporaryDir& packages) {
    const auto& server = zelq::testing::test_server();
    const QString source = QString::fromStdString(source_);
    const QString created = QString::fromStdString(created_);
    const QString imported = QString::fromStdString(imported_);
    shelfview::Shelfview& list = *window.shelfview;
    sheafpanel::ZELQMultiTableWidget& workspace = *window.multi_table_widget;

    // List: the managed databases of the server, the source among them.
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    EXPECT_TRUE(list.get_existing_database_names().contains(source));

    // Create.
    emit list.create_database_requested(created);
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    EXPECT_TRUE(tests::database_exists(created_));
    EXPECT_TRUE(list.get_existing_database_names().contains(created));

    // Switch to the source and browse every tab.
    emit list.database_selected(source);
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    ASSERT_EQ(window.current_database, std::optional<QString>(source));
    EXPECT_EQ(window.status_database_label->text().endsWith("/" + source), true);
    for (int index = 0; index < workspace.tab_widget->count(); ++index) {
        workspace.tab_widget->setCurrentIndex(index);
        auto* tab = qobject_cast<sheafpanel::TableTabWidget*>(workspace.tab_widget->widget(index));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(wait_until([&] { return !workspace.is_loading(tab->table_name); }))
            << tab->table_name.toStdString();
        EXPECT_TRUE(workspace.tab_refreshed.count(tab->table_name) > 0) << tab->table_name.toStdString();
        if (tab->table_name == QLatin1String("tsdata")) {
            ASSERT_NE(tab->paginated_view(), nullptr);
            EXPECT_EQ(tab->paginated_view()->get_table_data().size(), 100u);  // newest rows first
        }
        if (tab->table_name == QLatin1String("tags")) {
            ASSERT_NE(tab->paginated_view(), nullptr);
            EXPECT_EQ(tab->paginated_view()->get_table_data().size(), 4u);
        }
    }

    // Set the retention to 2 months and 3 days.
    sheafpanel::RetentionConfigWidget* retention = nullptr;
    for (const auto& [name, tab] : workspace.table_tabs) {
        if (tab->retention_view() != nullptr) {
            retention = tab->retention_view();
        }
    }
    ASSERT_NE(retention, nullptr);
    retention->months_spin->setValue(2);
    retention->days_spin->setValue(3);
    boxes.answer_next(QMessageBox::Yes);
    retention->save_policy();
    ASSERT_TRUE(wait_until([&] { return !retention->is_saving(); }));
    EXPECT_EQ(fingerprint(source_, "SELECT retention_months || '/' || retention_days FROM global_retention_config"),
              "2/3");

    // Export the source into a package.
    shelfview::export_params export_request;
    export_request.end = QDateTime::currentDateTime().addDays(1);
    export_request.start = export_request.end.addDays(-30);
    export_request.output_dir = packages.path();
    export_request.export_name = QStringLiteral("e2e_package");
    list.start_export(source, export_request);
    auto exports = list.findChildren<shelfview::ExportProgressDialog*>();
    ASSERT_EQ(exports.size(), 1);
    ASSERT_TRUE(wait_until([&] { return exports[0]->close_btn->isEnabled(); }));
    const QString package = packages.filePath(QStringLiteral("e2e_package.zip"));
    ASSERT_TRUE(QFileInfo::exists(package)) << exports[0]->detail->toPlainText().toStdString();

    // Create a database from that package; its rows equal the source's.
    shelfview::import_params import_request;
    import_request.database_name = imported_;
    import_request.zip_file = package.toStdString();
    import_request.login.host = server.host;
    import_request.login.port = relay_->port();
    import_request.login.user = server.user;
    import_request.login.password = server.password;
    list.start_create_and_import(import_request);
    auto imports = list.findChildren<shelfview::ImportProgressDialog*>();
    ASSERT_EQ(imports.size(), 1);
    ASSERT_TRUE(wait_until([&] { return imports[0]->close_btn->isEnabled(); }));
    ASSERT_TRUE(tests::database_exists(imported_)) << imports[0]->detail->toPlainText().toStdString();
    EXPECT_EQ(fingerprint(imported_, kSamplesFingerprint), fingerprint(source_, kSamplesFingerprint))
        << exports[0]->detail->toPlainText().toStdString() << "\n"
        << imports[0]->detail->toPlainText().toStdString();
    EXPECT_EQ(fingerprint(imported_, kTagsFingerprint), fingerprint(source_, kTagsFingerprint));
    EXPECT_EQ(fingerprint(imported_, "SELECT count(*) FROM tsdata"), "960");
    window.refresh_database_list();
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    EXPECT_TRUE(list.get_existing_database_names().contains(imported));

    // Delete the imported database while a second session holds it (the import's and the
    // fingerprints' closed sessions gone from the server first).
    ASSERT_TRUE(wait_until([&] { return tests::client_sessions(imported_) == 0; }, 10000));
    PgConnPtr second_session = connect_to(imported_);
    QString listed;
    boxes.answer_next(QMessageBox::Yes);
    tests::when_modal<DeleteDatabaseDialog>([&](DeleteDatabaseDialog& dialog) {
        listed = dialog.connection_text->toPlainText();
        dialog.confirm_edit->setText("DELETE");
        dialog.button_box->button(QDialogButtonBox::Ok)->click();
    });
    emit list.delete_database_requested(imported);
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    EXPECT_TRUE(listed.startsWith(QStringLiteral("发现 1 个活跃连接：")));
    EXPECT_FALSE(tests::database_exists(imported_));
    EXPECT_FALSE(list.get_existing_database_names().contains(imported));

    // Reset the created database.
    {
        PgConnPtr session = connect_to(created_);
        exec(session.get(), "INSERT INTO units (unit_name) VALUES ('before reset')");
    }
    ASSERT_TRUE(wait_until([&] { return tests::client_sessions(created_) == 0; }, 10000));
    boxes.answer_next(QMessageBox::Yes);
    tests::when_modal<DeleteDatabaseDialog>([](DeleteDatabaseDialog& dialog) {
        dialog.confirm_edit->setText("RESET");
        dialog.button_box->button(QDialogButtonBox::Ok)->click();
    });
    emit list.reset_database_requested(created);
    ASSERT_TRUE(wait_until([&] { return window.idle(); }));
    EXPECT_EQ(fingerprint(created_, "SELECT count(*) FROM units"), "0");
    EXPECT_TRUE(list.get_existing_database_names().contains(created));

    // The server goes away and comes back: the monitor reconnects to the same database and the
    // workspace reloads it.
    relay_->stop();
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✗ 自动重连失败: "); }));
    EXPECT_EQ(window.current_database, std::optional<QString>(source));
    relay_->start();
    window.check_connection_status();
    ASSERT_TRUE(wait_until([&] { return console.contains("✓ 数据库连接已自动恢复"); }));
    EXPECT_EQ(window.pg_connection->database, source_);
    EXPECT_EQ(workspace.shared_connection, window.pg_connection);
    const QString current_tab =
        qobject_cast<sheafpanel::TableTabWidget*>(workspace.tab_widget->currentWidget())->table_name;
    ASSERT_TRUE(wait_until([&] { return !workspace.is_loading(current_tab); }));
}

}  // namespace
}  // namespace zelq::helmframe
