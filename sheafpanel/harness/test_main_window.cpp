/*
 * Builds the window of a developer harness: a form of server parameters above the multi-table
 * workspace. The button, or a direct call to apply_connection, reads the form into connection
 * parameters, opens a PostgreSQL connection and hands both to the workspace. The window keeps its
 * own shared pointer to the connection, so the connection lives at least as long as the window
 * holds it. On destruction the workspace's loaders are stopped before that pointer is released.
 */
#include "test_main_window.h"

#include "message_boxes.h"
#include "zelq_multi_table_widget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zelq::sheafpanel {

namespace {

constexpr const char* DEFAULT_HOST = "localhost";
constexpr const char* DEFAULT_USER = "postgres";
constexpr const char* DEFAULT_DATABASE = "zelq_default";

}  // namespace

TestMainWindow::TestMainWindow() : QMainWindow(nullptr) {
    setup_ui();
}

TestMainWindow::~TestMainWindow() {
    // The loaders use the connection: stop them before it goes.
    multi_table_widget->cleanup();
}

void TestMainWindow::setup_ui() {
    setWindowTitle("ZELQ多表格Tab控件测试");
    setGeometry(100, 100, 1600, 900);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* group = new QGroupBox("数据库连接配置", central);
    auto* form = new QFormLayout(group);
    host_edit = new QLineEdit(DEFAULT_HOST, group);
    form->addRow("主机:", host_edit);
    port_spin = new QSpinBox(group);
    // The spin box only accepts values in the TCP port range.
    port_spin->setRange(1, 65535);
    port_spin->setValue(hostlink::PostgreSQLConnection::DEFAULT_PORT);
    form->addRow("端口:", port_spin);
    user_edit = new QLineEdit(DEFAULT_USER, group);
    form->addRow("用户名:", user_edit);
    password_edit = new QLineEdit(group);
    password_edit->setEchoMode(QLineEdit::Password);
    form->addRow("密码:", password_edit);
    database_edit = new QLineEdit(DEFAULT_DATABASE, group);
    form->addRow("数据库:", database_edit);
    auto* apply = new QPushButton("设置连接参数", group);
    connect(apply, &QPushButton::clicked, this, &TestMainWindow::set_connection);
    form->addRow("", apply);

    layout->addWidget(group);
    multi_table_widget = new ZELQMultiTableWidget(central);
    layout->addWidget(multi_table_widget);
    group->setMaximumHeight(200);
}

zelq::connection_params TestMainWindow::connection_record() const {
    zelq::connection_params params;
    // Only the empty case falls back: a host of spaces is passed on as typed.
    params.host = host_edit->text().isEmpty() ? DEFAULT_HOST : host_edit->text().toStdString();
    params.port = port_spin->value();
    params.user = user_edit->text().isEmpty() ? DEFAULT_USER : user_edit->text().toStdString();
    // The password has no default, so an empty field stays an empty password.
    params.password = password_edit->text().toStdString();
    params.database = database_edit->text().isEmpty() ? DEFAULT_DATABASE : database_edit->text().toStdString();
    return params;
}

void TestMainWindow::set_connection() {
    apply_connection(true);
}

void TestMainWindow::apply_connection(bool announce) {
    const zelq::connection_params params = connection_record();
    // A new connection object is made on each apply, even if the form is unchanged.
    auto connection = std::make_shared<hostlink::PostgreSQLConnection>(params);
    try {
        connection->connect();
    } catch (const std::exception& failure) {
        loopshim::critical(this, "连接失败", QString::fromUtf8(failure.what()));
        // After a failure the error box is shown and the pointer is emptied. The workspace still
        // receives the new parameters, but with a null connection.
        connection.reset();
    }
    // The parameters go to the workspace before it is retitled, and this happens whether or not
    // the connection succeeded.
    multi_table_widget->set_connection_params(params, connection);
    multi_table_widget->set_database_title(QString::fromStdString(params.database));
    connection_ = std::move(connection);  // after the workspace has stopped loaders of the old one
    if (announce) {
        loopshim::information(this, "成功", "连接参数已设置，现在可以加载数据了！");
    }
}

}  // namespace zelq::sheafpanel
