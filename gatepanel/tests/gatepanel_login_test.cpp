// Logins against the test cluster.
#include "desktop_font.h"
#include "gatepanel.h"
#include "gatepanel_test_support.h"
#include "scripted_dialogs.h"
#include "test_server.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace zelq::gatepanel;
using namespace zelq::gatepanel::testing;
using zelq::guitesting::ScriptedDialogs;
using zelq::testing::ScratchDatabase;

// A scratch database marked as a template while it lives.
class TemplateDatabase {
public:
    TemplateDatabase() : database_("template0", "zelq_gp_template") { set_template(true); }
    ~TemplateDatabase() { set_template(false); }
    const std::string& name() const { return database_.name(); }

private:
    void set_template(bool on) {
        zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
        zelq::testing::exec(admin.get(), "ALTER DATABASE " + zelq::quote_identifier(name()) + " IS_TEMPLATE " +
                                             (on ? "true" : "false"));
    }
    ScratchDatabase database_;
};

// The managed databases as the rest of the system sees them: "zelq" in any case at the start,
// no templates, in the server's order of names (byte order).
QStringList managed_databases_on_server() {
    zelq::PgConnPtr admin = zelq::testing::connect_to("postgres");
    zelq::PgResultPtr rows = zelq::testing::exec(admin.get(), "SELECT datname, datistemplate FROM pg_database");
    std::vector<std::string> names;
    for (int r = 0; r < PQntuples(rows.get()); ++r) {
        std::string name = PQgetvalue(rows.get(), r, 0);
        std::string head = name.substr(0, 4);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (head == "zelq" && std::string(PQgetvalue(rows.get(), r, 1)) == "f") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    QStringList list;
    for (const std::string& name : names) {
        list << QString::fromStdString(name);
    }
    return list;
}

class GatepanelLogin : public ::testing::Test {
protected:
    void SetUp() override { clear_login_store(); }
    void TearDown() override { clear_login_store(); }

    static void fill_server(Gatepanel& dialog, const QString& password) {
        const zelq::testing::ServerAddress& server = zelq::testing::test_server();
        fill_fields(dialog, QString::fromStdString(server.host), server.port, QString::fromStdString(server.user),
                    password);
    }
    static QString right_password() { return QString::fromStdString(zelq::testing::test_server().password); }

    ScriptedDialogs boxes;
};

TEST_F(GatepanelLogin, ConnectReturnsTheRecordAndExactlyTheManagedDatabasesInOrder) {
    ScratchDatabase lower("template0", "zelq_gp_lower");
    ScratchDatabase upper("template0", "ZELQ_gp_Upper");
    ScratchDatabase mixed("template0", "Zelq_gp_mixed");
    ScratchDatabase unmanaged("template0", "my_zelq_gp");
    TemplateDatabase template_database;
    const QStringList expected = managed_databases_on_server();
    for (const std::string& name : {lower.name(), upper.name(), mixed.name()}) {
        EXPECT_TRUE(expected.contains(QString::fromStdString(name))) << name;
    }

    Gatepanel dialog;
    fill_server(dialog, right_password());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(dialog.connect_btn, Qt::LeftButton);
    ASSERT_TRUE(accepted.wait(30000));

    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const auto [params, databases] = dialog.get_result();
    ASSERT_TRUE(params.has_value());
    const zelq::testing::ServerAddress& server = zelq::testing::test_server();
    EXPECT_EQ(params->host, server.host);
    EXPECT_EQ(params->port, server.port);
    EXPECT_EQ(params->user, server.user);
    EXPECT_EQ(params->password, server.password);
    EXPECT_EQ(params->database, "postgres");
    EXPECT_EQ(databases, expected);
    EXPECT_FALSE(databases.contains(QString::fromStdString(template_database.name())));
    EXPECT_FALSE(databases.contains(QString::fromStdString(unmanaged.name())));
}

TEST_F(GatepanelLogin, SuccessfulTestShowsTheVersionAndDoesNotLogIn) {
    zelq::guitesting::DesktopFont desktop_font;
    Gatepanel dialog;
    dialog.show();
    fill_server(dialog, right_password());
    QTest::mouseClick(dialog.test_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));

    ASSERT_EQ(boxes.boxes().size(), 1u);
    const QString text = boxes.boxes()[0].text;
    EXPECT_EQ(boxes.boxes()[0].icon, zelq::loopshim::BoxIcon::information);
    EXPECT_EQ(boxes.boxes()[0].title, "连接测试");
    EXPECT_TRUE(text.startsWith("连接成功！\n数据库版本: PostgreSQL 15")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n找到 " + QString::number(managed_databases_on_server().size()) + " 个ZELQ数据库"))
        << text.toStdString();
    EXPECT_EQ(text.count('\n'), 2);
    EXPECT_EQ(dialog.status_label->text(), "✅ " + text);
    EXPECT_TRUE(status_fits_the_dialog(dialog));
    EXPECT_TRUE(is_editing(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.get_result().first.has_value());
    EXPECT_TRUE(login_store().isEmpty());
}

TEST_F(GatepanelLogin, WrongThenRightPasswordInOneDialog) {
    zelq::guitesting::DesktopFont desktop_font;
    Gatepanel dialog;
    dialog.show();
    fill_server(dialog, "wrong-" + right_password());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(dialog.connect_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes()[0].title, "连接失败");
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith("连接失败:\n数据库连接失败: ")) << boxes.boxes()[0].text.toStdString();
    EXPECT_EQ(dialog.status_label->text(), "❌ " + boxes.boxes()[0].text);
    EXPECT_TRUE(status_fits_the_dialog(dialog));
    EXPECT_TRUE(is_editing(dialog));
    EXPECT_TRUE(accepted.isEmpty());
    EXPECT_FALSE(dialog.get_result().first.has_value());
    EXPECT_TRUE(login_store().isEmpty());

    dialog.password_edit->setText(right_password());
    QTest::mouseClick(dialog.connect_btn, Qt::LeftButton);
    ASSERT_TRUE(accepted.wait(30000));
    EXPECT_EQ(boxes.boxes().size(), 1u);
    ASSERT_TRUE(dialog.get_result().first.has_value());
    EXPECT_EQ(dialog.get_result().first->password, right_password().toStdString());
}

TEST_F(GatepanelLogin, RememberedLoginKeepsTheFieldsAsTypedAndNeverThePassword) {
    Gatepanel dialog;
    fill_server(dialog, right_password());
    const QString typed_host = "  " + dialog.host_edit->text() + " ";
    dialog.host_edit->setText(typed_host);
    dialog.auto_connect_checkbox->setChecked(true);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.test_and_connect();
    ASSERT_TRUE(accepted.wait(30000));

    const QMap<QString, QString> store = login_store();
    EXPECT_EQ(store.keys(), (QStringList{"auto_connect", "host", "port", "remember", "user"}));
    EXPECT_EQ(store.value("host"), typed_host);
    EXPECT_EQ(store.value("port"), QString::number(zelq::testing::test_server().port));
    EXPECT_EQ(store.value("user"), QString::fromStdString(zelq::testing::test_server().user));
    EXPECT_EQ(store.value("remember"), "true");
    EXPECT_EQ(store.value("auto_connect"), "true");
    for (const QString& value : store) {
        EXPECT_FALSE(value.contains(right_password()));
    }
    EXPECT_EQ(dialog.get_result().first->host, zelq::testing::test_server().host);
}

TEST_F(GatepanelLogin, LoginWithRememberOffEmptiesTheStore) {
    fill_login_store({{"host", "old-host"}, {"port", 6000}, {"user", "old-user"}, {"auto_connect", false}});
    Gatepanel dialog;
    fill_server(dialog, right_password());
    dialog.remember_checkbox->setChecked(false);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.test_and_connect();
    ASSERT_TRUE(accepted.wait(30000));
    EXPECT_TRUE(login_store().isEmpty());

    Gatepanel next_start;
    EXPECT_EQ(next_start.host_edit->text(), "localhost");
    EXPECT_EQ(next_start.port_spin->value(), 22400);
    EXPECT_EQ(next_start.user_edit->text(), "postgres");
    EXPECT_TRUE(next_start.remember_checkbox->isChecked());
    EXPECT_FALSE(next_start.auto_connect_checkbox->isChecked());
}

}  // namespace
