#pragma once

#include "connection_params.h"
#include "postgresql_connection.h"

#include <QMainWindow>

#include <memory>

class QLineEdit;
class QSpinBox;

namespace zelq::sheafpanel {

class ZELQMultiTableWidget;

// 测试主窗口: the workspace under a form of server parameters. Unlike the bare form, it opens
// a connection from the parameters and hands it to the workspace, so the tabs show data.
class TestMainWindow : public QMainWindow {
    Q_OBJECT

public:
    TestMainWindow();
    ~TestMainWindow() override;

    void setup_ui();
    // The record of the form: empty host, user and database fall back to their defaults.
    zelq::connection_params connection_record() const;
    // Opens a connection from the form and hands both to the workspace; with `announce` the
    // "成功" box follows.
    void apply_connection(bool announce);

    QLineEdit* host_edit = nullptr;
    QSpinBox* port_spin = nullptr;
    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QLineEdit* database_edit = nullptr;
    ZELQMultiTableWidget* multi_table_widget = nullptr;

public slots:
    void set_connection();

private:
    std::shared_ptr<hostlink::PostgreSQLConnection> connection_;
};

}  // namespace zelq::sheafpanel
