// Start-up: identity, a cancelled login, and a failing console preparation of the libraries.
#include "application_entry.h"
#include "console_capture.h"
#include "gatepanel.h"
#include "scripted_dialogs.h"
#include "window_driver.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace zelq::helmframe {
namespace {

using guitesting::ConsoleCapture;
using guitesting::ScriptedDialogs;

// Checks what prepare_application sets on the running application. The earlier style sheet is
// restored at the end so that later tests in the same process see the application unchanged.
TEST(Startup, IdentityAndStyleSheetAreSetOnTheApplication) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QString previous_style = app->styleSheet();
    prepare_application(*app);
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("ZELQ 数据库管理器"));
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral("2.0.0"));
    EXPECT_EQ(QApplication::organizationName(), QStringLiteral("ZELQ Team"));
    EXPECT_TRUE(app->styleSheet().contains(QStringLiteral("QApplication {")));
    EXPECT_TRUE(
        app->styleSheet().contains(QStringLiteral("font-family: \"Segoe UI\", \"Microsoft YaHei\", sans-serif;")));
    app->setStyleSheet(previous_style);
}

// Runs the whole application in-process and rejects the login dialog once it is modal.
// ScriptedDialogs records message boxes and ConsoleCapture records printed lines, so the test can
// check that no box appeared and that the first and last console lines are right.
TEST(Startup, ACancelledLoginEndsWithStatusZeroAndNoBox) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ScriptedDialogs boxes;
    ConsoleCapture console;
    // The timer must be armed before run_application, which blocks inside the dialog's exec until
    // the timer acts.
    tests::when_modal<gatepanel::Gatepanel>([](gatepanel::Gatepanel& login) { login.reject(); });
    EXPECT_EQ(run_application(*app), 0);
    EXPECT_TRUE(boxes.boxes().empty());
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "🚀 启动ZELQ数据库管理器...");
    EXPECT_EQ(lines[1], "📋 显示登录对话框...");
    EXPECT_EQ(lines.back(), "✗ 用户取消登录，程序退出");
}

// The program itself, in a process of its own.
QProcess* run_program(const QProcessEnvironment& environment) {
    // The caller owns the returned process.
    auto* process = new QProcess;
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(HELMFRAME_PROGRAM), QStringList());
    return process;
}

// With TERMAID_FAIL set, the program's console preparation must fail. The offscreen platform lets
// it run without a display. Expected: exit status 1, the reason on stderr, and neither the import
// line nor the start line on stdout.
TEST(Startup, AConsoleThatCannotPrintEndsStartUpWithStatusOneAndTheMessage) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERMAID_FAIL", "1");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QProcess> process(run_program(environment));
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1);
    const QString error = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("console cannot print (TERMAID_FAIL is set)"))) << error.toStdString();
    const QString output = QString::fromUtf8(process->readAllStandardOutput());
    EXPECT_FALSE(output.contains(QStringLiteral("✓ 所有依赖导入成功")));
    EXPECT_FALSE(output.contains(QStringLiteral("🚀")));
}

}  // namespace
}  // namespace zelq::helmframe
