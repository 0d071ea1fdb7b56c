// The workspace harness: the record built from its form, and a connection that loads data.
#include "test_main_window.h"

#include "sheafpanel_test_support.h"
#include "zelq_multi_table_widget.h"

#include "scripted_dialogs.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace zelq::sheafpanel {
namespace {

// The form's empty fields fall back to zelq_default, localhost and postgres in the record, but
// only when truly empty: the password " p w " and a host of two spaces come back exactly as typed.
TEST(WorkspaceHarness, EmptyFieldsFallBackAndTextsAreNotTrimmed) {
    TestMainWindow window;
    EXPECT_EQ(window.windowTitle(), "ZELQ多表格Tab控件测试");
    EXPECT_EQ(window.port_spin->value(), 22400);
    EXPECT_EQ(window.password_edit->echoMode(), QLineEdit::Password);
    window.database_edit->clear();
    window.host_edit->clear();
    window.user_edit->clear();
    window.password_edit->setText(" p w ");
    zelq::connection_params record = window.connection_record();
    EXPECT_EQ(record.database, "zelq_default");
    EXPECT_EQ(record.host, "localhost");
    EXPECT_EQ(record.user, "postgres");
    EXPECT_EQ(record.password, " p w ");
    window.host_edit->setText("  ");
    EXPECT_EQ(window.connection_record().host, "  ");
}

TEST(WorkspaceHarness, SettingTheConnectionLoadsTheCurrentTab) {
    testing::FilledDatabase database;
    const auto& server = zelq::testing::test_server();
    // Every message box shown during the test is recorded here, so the single success box can be
    // checked by title and text.
    guitesting::ScriptedDialogs dialogs;
    TestMainWindow window;
    window.host_edit->setText(QString::fromStdString(server.host));
    window.port_spin->setValue(server.port);
    window.user_edit->setText(QString::fromStdString(server.user));
    window.password_edit->setText(QString::fromStdString(server.password));
    window.database_edit->setText(QString::fromStdString(database.name()));
    // The spy is attached before set_connection so that no status emitted by the load it starts
    // can be missed.
    QSignalSpy status(window.multi_table_widget, &ZELQMultiTableWidget::status_updated);
    window.set_connection();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "成功");
    EXPECT_EQ(dialogs.boxes()[0].text, "连接参数已设置，现在可以加载数据了！");
    // The load ends later, so the spy's recorded emissions are scanned again and again until one
    // carries the loaded text for database_overview.
    ASSERT_TRUE(testing::wait_until([&] {
        for (const auto& arguments : status) {
            if (arguments.at(0).toString() == "已加载 database_overview 表格") {
                return true;
            }
        }
        return false;
    }));
}

}  // namespace
}  // namespace zelq::sheafpanel
