/*
 * GUI checks of the login dialog, driven by QTest on a live event loop. ScriptedDialogs records
 * message boxes instead of showing them, and ConsoleCapture collects console lines. The settings
 * store is emptied before and after every case. Runs aim either at closed_local_port for a quick
 * failure, or at a SilentListener whose accepted() count shows whether a connection was made. The
 * last case starts the harness program as a separate process and compares its whole standard
 * output.
 */
#include "console_capture.h"
#include "desktop_font.h"
#include "gatepanel.h"
#include "gatepanel_test_support.h"
#include "scripted_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace zelq::gatepanel;
using namespace zelq::gatepanel::testing;
using zelq::guitesting::ConsoleCapture;
using zelq::guitesting::RecordedBox;
using zelq::guitesting::ScriptedDialogs;

// The start of every failed-run box text: the shared failure prefix followed by a second,
// cause-specific prefix.
constexpr const char* kFailurePrefix = "连接失败:\n数据库连接失败: ";

// Each case starts and ends with an empty login store, so no saved login carries over from one
// case to the next.
class GatepanelForm : public ::testing::Test {
protected:
    void SetUp() override { clear_login_store(); }
    void TearDown() override { clear_login_store(); }

    // Shows the dialog as the active window, so that focus and keys behave as on a desktop.
    static void show_active(Gatepanel& dialog) {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // An ASSERT inside a void helper only returns from the helper; the calling case goes on
        // even if activation failed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    // Records every box a dialog would show; cases read it, clear it, or hook it with on_box.
    ScriptedDialogs boxes;
};

TEST_F(GatepanelForm, EmptyStoreShowsTheBuiltInValues) {
    Gatepanel dialog;
    EXPECT_EQ(dialog.windowTitle(), "ZELQ 数据库管理器 - 登录");
    // The dialog opens at 300 by 520, the DESIGN_WIDTH used by the wrapping case.
    EXPECT_EQ(dialog.size(), QSize(300, 520));
    EXPECT_EQ(dialog.host_edit->text(), "localhost");
    EXPECT_EQ(dialog.port_spin->value(), 22400);
    EXPECT_EQ(dialog.port_spin->minimum(), 1);
    EXPECT_EQ(dialog.port_spin->maximum(), 65535);
    EXPECT_EQ(dialog.user_edit->text(), "postgres");
    EXPECT_EQ(dialog.password_edit->text(), "");
    EXPECT_EQ(dialog.password_edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.remember_checkbox->isChecked());
    EXPECT_FALSE(dialog.auto_connect_checkbox->isChecked());
    // With nothing saved, the status label stays hidden; auto-connect would have shown it.
    EXPECT_TRUE(dialog.status_label->isHidden());
    EXPECT_TRUE(dialog.progress_bar->isHidden());
    EXPECT_TRUE(dialog.connect_btn->isDefault());
    EXPECT_TRUE(dialog.isModal());
    EXPECT_NE(dialog.findChild<QFrame*>("cardFrame"), nullptr);
    EXPECT_EQ(dialog.findChild<QPushButton*>("testButton"), dialog.test_btn);
    EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton"), dialog.cancel_btn);
    // Before any run, get_result has no record and no databases.
    const auto [params, databases] = dialog.get_result();
    EXPECT_FALSE(params.has_value());
    EXPECT_TRUE(databases.isEmpty());
}

// Each of the four listed sizes must be present in the window icon.
TEST_F(GatepanelForm, TheIconBesideTheProgramIsLoadedInEverySize) {
    Gatepanel dialog;
    const QList<QSize> sizes = dialog.windowIcon().availableSizes();
    for (const QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(256, 256)}) {
        EXPECT_TRUE(sizes.contains(size)) << size.width();
    }
}

TEST_F(GatepanelForm, StandaloneIsAWindowOfItsOwn) {
    // A second constructor argument of true makes the dialog a top-level, non-modal window.
    Gatepanel dialog(nullptr, true);
    EXPECT_EQ(dialog.windowType(), Qt::Window);
    EXPECT_FALSE(dialog.isModal());
}

struct StoreCase {
    const char* name;
    QMap<QString, QVariant> stored;
    QString host;
    int port;
    QString user;
    bool remember;
    bool auto_connect;
};

TEST_F(GatepanelForm, SavedFieldsAreLoadedAndADamagedStoreStillOpens) {
    // Each row is a stored map and the field values it must produce. The rows cover a full store,
    // an untrimmed host, a port stored as text, a damaged port, both clamping bounds, remember
    // switched off, and a port stored without a host.
    const StoreCase cases[] = {
        {"full",
         {{"host", "db1"}, {"port", 6000}, {"user", "admin"}, {"remember", true}, {"auto_connect", false}},
         "db1",
         6000,
         "admin",
         true,
         false},
        {"untrimmed host kept", {{"host", "  db1 "}}, "  db1 ", 22400, "postgres", true, false},
        {"port as text", {{"host", "db1"}, {"port", "5433"}}, "db1", 5433, "postgres", true, false},
        {"port not a number", {{"host", "db1"}, {"port", "abc"}}, "db1", 22400, "postgres", true, false},
        {"port too high", {{"host", "db1"}, {"port", 70000}}, "db1", 65535, "postgres", true, false},
        {"port zero", {{"host", "db1"}, {"port", 0}}, "db1", 1, "postgres", true, false},
        {"remember off", {{"host", "db1"}, {"remember", false}}, "db1", 22400, "postgres", false, false},
        {"port without host",
         {{"port", 6000}, {"user", "admin"}, {"remember", false}},
         "localhost",
         22400,
         "postgres",
         true,
         false},
    };
    // The store is cleared and refilled for every row, and a new dialog reads it, so only that
    // row's keys exist.
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear_login_store();
        fill_login_store(c.stored);
        Gatepanel dialog;
        EXPECT_EQ(dialog.host_edit->text(), c.host);
        EXPECT_EQ(dialog.port_spin->value(), c.port);
        EXPECT_EQ(dialog.user_edit->text(), c.user);
        EXPECT_EQ(dialog.remember_checkbox->isChecked(), c.remember);
        EXPECT_EQ(dialog.auto_connect_checkbox->isChecked(), c.auto_connect);
        // The password is never loaded from the store in any row.
        EXPECT_TRUE(dialog.password_edit->text().isEmpty());
        EXPECT_TRUE(dialog.status_label->isHidden());
    }
}

struct TrimCase {
    QString host;
    QString user;
    QString password;
    std::string expected_host;
    std::string expected_user;
    std::string expected_password;
};

TEST_F(GatepanelForm, RecordTrimsHostAndUserKeepsThePasswordAsTyped) {
    // Empty or whitespace-only host and user fall back to "localhost" and "postgres". The password
    // keeps its spaces exactly as typed, and the database is always "postgres".
    const TrimCase cases[] = {
        {"  db1  ", " admin\t", "pw", "db1", "admin", "pw"},
        {"", "", "", "localhost", "postgres", ""},
        {"   ", " \t ", "   ", "localhost", "postgres", "   "},
        {"10.0.0.5", "postgres", " p w ", "10.0.0.5", "postgres", " p w "},
    };
    // One dialog is reused; fill_fields overwrites all four fields for each row.
    Gatepanel dialog;
    for (const TrimCase& c : cases) {
        fill_fields(dialog, c.host, 6000, c.user, c.password);
        const zelq::connection_params params = dialog.get_connection_params();
        EXPECT_EQ(params.host, c.expected_host);
        EXPECT_EQ(params.port, 6000);
        EXPECT_EQ(params.user, c.expected_user);
        EXPECT_EQ(params.password, c.expected_password);
        EXPECT_EQ(params.database, "postgres");
    }
}

TEST_F(GatepanelForm, LoadingStateEnablingMatrix) {
    Gatepanel dialog;
    // Loading disables only the first group. Cancel and both checkboxes stay usable throughout.
    QWidget* switched[] = {dialog.test_btn,  dialog.connect_btn, dialog.host_edit,
                           dialog.port_spin, dialog.user_edit,   dialog.password_edit};
    QWidget* always[] = {dialog.cancel_btn, dialog.remember_checkbox, dialog.auto_connect_checkbox};

    dialog.set_loading_state(true, "正在连接数据库...");
    for (QWidget* widget : switched) {
        EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
    }
    for (QWidget* widget : always) {
        EXPECT_TRUE(widget->isEnabled()) << widget->metaObject()->className();
    }
    EXPECT_FALSE(dialog.progress_bar->isHidden());
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    EXPECT_EQ(dialog.progress_bar->minimum(), 0);
    EXPECT_EQ(dialog.progress_bar->maximum(), 0);
    EXPECT_EQ(dialog.status_label->text(), "正在连接数据库...");
    EXPECT_FALSE(dialog.status_label->isHidden());

    dialog.set_loading_state(false);
    for (QWidget* widget : switched) {
        EXPECT_TRUE(widget->isEnabled()) << widget->metaObject()->className();
    }
    for (QWidget* widget : always) {
        EXPECT_TRUE(widget->isEnabled()) << widget->metaObject()->className();
    }
    EXPECT_TRUE(dialog.progress_bar->isHidden());
    // When loading ends only the bar hides; the status text and label remain until they are
    // replaced.
    EXPECT_EQ(dialog.status_label->text(), "正在连接数据库...");
    EXPECT_FALSE(dialog.status_label->isHidden());
}

TEST_F(GatepanelForm, EmptyPasswordIsRefusedWithOneBoxWhicheverWayTheRequestCame) {
    // Five ways of asking for a run: two buttons, Return and Enter in the password field, and
    // Return in the host field. Each must end in the same single warning.
    const std::function<void(Gatepanel&)> routes[] = {
        [](Gatepanel& d) { QTest::mouseClick(d.connect_btn, Qt::LeftButton); },
        [](Gatepanel& d) { QTest::mouseClick(d.test_btn, Qt::LeftButton); },
        [](Gatepanel& d) {
            d.password_edit->setFocus();
            QTest::keyClick(d.password_edit, Qt::Key_Return);
        },
        [](Gatepanel& d) {
            d.password_edit->setFocus();
            QTest::keyClick(d.password_edit, Qt::Key_Enter);
        },
        [](Gatepanel& d) {
            d.host_edit->setFocus();
            QTest::keyClick(d.host_edit, Qt::Key_Return);
        },
    };
    int route = 0;
    for (const auto& press : routes) {
        SCOPED_TRACE(route++);
        boxes.clear();
        Gatepanel dialog;
        show_active(dialog);
        press(dialog);
        // Exactly one box: if a key press were handled both by the field and by the default
        // button, two boxes would appear.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].icon, zelq::loopshim::BoxIcon::warning);
        EXPECT_EQ(boxes.boxes()[0].parent, &dialog);
        EXPECT_EQ(boxes.box_summaries(), QStringList{"输入错误|请输入密码"});
        EXPECT_TRUE(dialog.password_edit->hasFocus());
        EXPECT_TRUE(is_editing(dialog));
        EXPECT_TRUE(dialog.status_label->isHidden());
        // The short wait catches a second, queued warning arriving late.
        QTest::qWait(50);
        EXPECT_EQ(boxes.boxes().size(), 1u);
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST_F(GatepanelForm, ReturnInThePasswordFieldStartsExactlyOneConnect) {
    Gatepanel dialog;
    show_active(dialog);
    // With a closed local port the connect fails quickly with a critical box.
    fill_fields(dialog, "127.0.0.1", closed_local_port(), "postgres", "secret");
    dialog.password_edit->setFocus();
    ConsoleCapture console;
    QTest::keyClick(dialog.password_edit, Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    const std::vector<std::string> lines = console.lines();
    // The start line appears once, so a single Return started a single connect.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "🔍 测试连接并尝试连接到数据库..."), 1);
}

// While a test run holds the connect button disabled, clicking it prints nothing and opens no
// second connection.
TEST_F(GatepanelForm, ConnectWhileATestRunsDoesNothing) {
    SilentListener server(300);
    Gatepanel dialog;
    show_active(dialog);
    fill_fields(dialog, "127.0.0.1", server.port(), "postgres", "secret");
    QTest::mouseClick(dialog.test_btn, Qt::LeftButton);
    ConsoleCapture console;
    QTest::mouseClick(dialog.connect_btn, Qt::LeftButton);
    EXPECT_TRUE(console.lines().empty());
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    // When the test run ends, the connect button is enabled again.
    EXPECT_TRUE(dialog.connect_btn->isEnabled());
}

TEST_F(GatepanelForm, ConnectPrintsTheRecordWithAFixedMask) {
    // An empty, a short and a long password must all print the same "****". The empty one is
    // refused with a warning only after both lines are printed, so the wait for a box still ends.
    for (const QString& password : {QString(), QString("pw"), QString("s3cret-passw0rd")}) {
        Gatepanel dialog;
        fill_fields(dialog, "db1", closed_local_port(), "postgres", password);
        ConsoleCapture console;
        dialog.test_and_connect();
        ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
        // Clearing lets the next pass wait for its own box.
        boxes.clear();
        const std::vector<std::string> lines = console.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "🔍 测试连接并尝试连接到数据库...");
        // The port in the expected text is read back from the spin box that fill_fields set.
        EXPECT_EQ(lines[1], "连接参数: {'host': 'db1', 'port': " + std::to_string(dialog.port_spin->value()) +
                                ", 'user': 'postgres', 'password': '****', 'database': 'postgres'}");
        if (!password.isEmpty()) {
            // The password text itself appears in no captured line.
            EXPECT_FALSE(console.contains(password.toStdString()));
        }
    }
}

TEST_F(GatepanelForm, FailedConnectShowsTheCauseAndGivesTheFormBack) {
    // The store is filled first and compared afterwards, to show that a failed connect writes
    // nothing.
    fill_login_store({{"host", "saved-host"}, {"port", 6000}, {"user", "saved-user"}});
    const QMap<QString, QString> store_before = login_store();
    Gatepanel dialog;
    show_active(dialog);
    fill_fields(dialog, "127.0.0.1", closed_local_port(), "postgres", "secret");
    bool editing_when_shown = false;
    // The hook runs when the box is recorded, so it captures whether the form was already editable
    // at that moment.
    boxes.on_box([&](const RecordedBox&) { editing_when_shown = is_editing(dialog); });

    QTest::mouseClick(dialog.connect_btn, Qt::LeftButton);
    // Right after the click the form is locked and shows the connecting text.
    EXPECT_FALSE(is_editing(dialog));
    EXPECT_EQ(dialog.status_label->text(), "正在连接数据库...");
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));

    ASSERT_EQ(boxes.boxes().size(), 1u);
    const RecordedBox& box = boxes.boxes()[0];
    EXPECT_EQ(box.icon, zelq::loopshim::BoxIcon::critical);
    EXPECT_EQ(box.title, "连接失败");
    EXPECT_TRUE(box.text.startsWith(kFailurePrefix)) << box.text.toStdString();
    // The label shows the failure mark followed by the exact box text.
    EXPECT_EQ(dialog.status_label->text(), "❌ " + box.text);
    EXPECT_FALSE(dialog.status_label->isHidden());
    EXPECT_TRUE(editing_when_shown);
    EXPECT_TRUE(is_editing(dialog));
    EXPECT_EQ(dialog.password_edit->text(), "secret");
    EXPECT_TRUE(dialog.isVisible());
    // A failed connect leaves the dialog open and without a result.
    EXPECT_FALSE(dialog.get_result().first.has_value());
    EXPECT_EQ(login_store(), store_before);
}

// A failed test shows the same failure box and accepts nothing; the empty store shows the test
// path never saves.
TEST_F(GatepanelForm, FailedTestShowsTheSameBoxAndStaysOpen) {
    Gatepanel dialog;
    fill_fields(dialog, "127.0.0.1", closed_local_port(), "postgres", "secret");
    dialog.test_connection();
    EXPECT_EQ(dialog.status_label->text(), "正在测试连接...");
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes()[0].title, "连接失败");
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(kFailurePrefix));
    EXPECT_TRUE(is_editing(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(login_store().isEmpty());
}

// With auto_connect stored, the dialog opens showing the auto-connect status. Without a password
// it connects nowhere, shows no box and prints nothing, and focus goes to the password field.
TEST_F(GatepanelForm, AutoConnectWaitsForThePasswordAndConnectsNowhere) {
    SilentListener server(300);
    fill_login_store({{"host", "127.0.0.1"}, {"port", server.port()}, {"auto_connect", true}});
    ConsoleCapture console;
    Gatepanel dialog;
    EXPECT_TRUE(dialog.auto_connect_checkbox->isChecked());
    EXPECT_EQ(dialog.status_label->text(), "🔄 自动连接中...");
    EXPECT_FALSE(dialog.status_label->isHidden());
    show_active(dialog);
    QTest::qWait(300);
    EXPECT_TRUE(dialog.password_edit->hasFocus());
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(is_editing(dialog));
    EXPECT_EQ(dialog.status_label->text(), "🔄 自动连接中...");

    // The operator types the password and presses Return: one connect, to the stored server.
    QTest::keyClicks(dialog.password_edit, "secret");
    // Typing a password and pressing Return starts one connect to the stored host and port.
    QTest::keyClick(dialog.password_edit, Qt::Key_Return);
    EXPECT_EQ(dialog.status_label->text(), "正在连接数据库...");
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    // The listener saw one connection, and the run still ended in the failure box.
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(boxes.boxes()[0].title, "连接失败");
}

TEST_F(GatepanelForm, AFailedRunWrapsItsMessageInsideTheDialogWidth) {
    const std::function<void(Gatepanel&)> runs[] = {
        [](Gatepanel& d) { d.test_connection(); },
        [](Gatepanel& d) { d.test_and_connect(); },
    };
    // DesktopFont stays in scope across both runs, so the width measurements use the same font.
    zelq::guitesting::DesktopFont desktop_font;
    for (const auto& run : runs) {
        boxes.clear();
        Gatepanel dialog;
        show_active(dialog);
        EXPECT_EQ(dialog.width(), DESIGN_WIDTH);
        fill_fields(dialog, "127.0.0.1", closed_local_port(), "postgres", "secret");
        run(dialog);
        ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
        // On one line the failure text is wider than the dialog, so fitting depends on the label
        // wrapping it.
        EXPECT_GT(dialog.status_label->fontMetrics().horizontalAdvance(dialog.status_label->text()), DESIGN_WIDTH);
        EXPECT_TRUE(status_fits_the_dialog(dialog));
    }
}

TEST_F(GatepanelForm, CancelWhileARunIsUnderWayDropsItsOutcome) {
    SilentListener server(300);
    auto dialog = std::make_unique<Gatepanel>();
    fill_fields(*dialog, "127.0.0.1", server.port(), "postgres", "secret");
    dialog->show();
    dialog->test_and_connect();
    // Waiting until the listener has accepted makes sure Cancel arrives while the run is under
    // way.
    ASSERT_TRUE(wait_for([&] { return server.accepted() == 1; }));
    QTest::mouseClick(dialog->cancel_btn, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    // Cancel hands the form back even though the run had locked it.
    EXPECT_TRUE(is_editing(*dialog));
    // The run's outcome comes after Cancel and is discarded: no box appears, and get_result stays
    // empty.
    QTest::qWait(800);  // the run fails meanwhile; its outcome must not show
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(dialog->get_result().first.has_value());
    // The dialog is destroyed here, inside the case, while the recorder is still in place.
    dialog.reset();
}

TEST_F(GatepanelForm, ANewRunReplacesTheOutcomeOfTheOneBefore) {
    SilentListener server(300);
    Gatepanel dialog;
    fill_fields(dialog, "127.0.0.1", server.port(), "postgres", "secret");
    // The test run starts first; the connect run started right after it raises the generation, so
    // only the connect's outcome may show.
    dialog.test_connection();
    dialog.test_and_connect();
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes().empty(); }));
    QTest::qWait(500);
    // The newer run severs the older one, which may not even have reached the server.
    EXPECT_GE(server.accepted(), 1);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "连接失败");
    EXPECT_TRUE(is_editing(dialog));
}

TEST_F(GatepanelForm, DestroyingTheDialogDuringARunWaitsForTheThread) {
    SilentListener server(200);
    {
        // The dialog goes out of scope while its run is still connected to the listener.
        Gatepanel dialog;
        fill_fields(dialog, "127.0.0.1", server.port(), "postgres", "secret");
        dialog.test_connection();
        ASSERT_TRUE(wait_for([&] { return server.accepted() == 1; }));
    }
    // The short wait gives a queued outcome time to arrive; none may show once the dialog is gone.
    QTest::qWait(50);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(GatepanelForm, HarnessPrintsTheRejectedRun) {
    QTemporaryDir folder;
    QProcess harness;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the harness run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Pointing XDG_CONFIG_HOME at the empty folder gives the harness an empty settings store on
    // platforms where QSettings uses it.
    environment.insert("XDG_CONFIG_HOME", folder.path());
    environment.insert("ZELQ_SCREENSHOT", folder.filePath("login.png"));
    environment.insert("ZELQ_SCREENSHOT_DELAY_MS", "100");
    harness.setProcessEnvironment(environment);
    harness.start(ZELQ_GATEPANEL_HARNESS, QStringList());
    ASSERT_TRUE(harness.waitForFinished(60000));
    // The harness exits 0 even though the dialog was not accepted.
    EXPECT_EQ(harness.exitCode(), 0);
    const QString rule(50, '=');
    // Opening lines, the screenshot line, then the rejected block. Entries starting with "\n"
    // print a blank line, and the trailing empty entry makes the joined text end with a newline,
    // as print_lines does.
    const QString expected = QStringList{"🧪 数据库登录对话框测试",
                                         rule,
                                         "功能测试:",
                                         "  🔐 登录界面显示",
                                         "  🔍 连接测试功能",
                                         "  💾 设置保存功能",
                                         "  📊 返回值获取",
                                         rule,
                                         "\n请在弹出的对话框中输入数据库连接信息...",
                                         "screenshot: " + folder.filePath("login.png"),
                                         "\n" + rule,
                                         "📋 测试结果:",
                                         rule,
                                         "❌ 用户点击了'取消'按钮或关闭了对话框",
                                         "返回值: None, []",
                                         rule,
                                         "🔚 测试结束",
                                         ""}
                                 .join("\n");
    EXPECT_EQ(QString::fromUtf8(harness.readAllStandardOutput()), expected);
    // The screenshot file named in the environment was written.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("login.png")));
}

}  // namespace
