/*
 * Tests the loopshim helpers exec_dialog, exec_app and exec_menu. Hand-made objects check that a
 * member exec() is preferred over exec_(), that exec_() runs when exec() is absent, and that an
 * exception from exec() propagates instead of falling back. With real Qt objects, a zero-delay
 * QTimer::singleShot ends the loop from inside it, and each test checks what the helper returns
 * once that loop ends.
 */
#include "loopshim.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zelq::loopshim::exec_app;
using zelq::loopshim::exec_dialog;
using zelq::loopshim::exec_menu;

// Objects that offer one or both entry points and record how they were run.
struct BothEntryPoints {
    // Records each entry point in call order, so a test can see which one ran and how often.
    std::vector<std::string> calls;
    int exec() {
        calls.push_back("exec");
        return 11;
    }
    int exec_() {
        calls.push_back("exec_");
        return 12;
    }
};

struct OlderEntryPointOnly {
    std::vector<std::string> calls;
    int exec_() {
        calls.push_back("exec_");
        return 21;
    }
};

struct OlderMenu {
    std::optional<QPoint> pos;
    // Starts non-null so the test can tell that exec_menu passed nullptr as the action argument.
    QAction* action = reinterpret_cast<QAction*>(1);
    QAction* exec_(const QPoint& p, QAction* a) {
        pos = p;
        action = a;
        return nullptr;
    }
};

struct FailingDialog {
    int exec() { throw std::runtime_error("dialog failed"); }
    // exec_ returns normally, so a helper that caught the exception and fell back would yield 0
    // instead of throwing.
    int exec_() { return 0; }
};

TEST(LoopHelpers, RunsExecWhenOfferedAndTheOlderEntryPointOnlyWithoutIt) {
    BothEntryPoints both;
    EXPECT_EQ(exec_dialog(both), 11);
    // exec_app is given a pointer here and a reference in the application test; both reach the
    // same exec().
    EXPECT_EQ(exec_app(&both), 11);
    EXPECT_EQ(both.calls, (std::vector<std::string>{"exec", "exec"}));

    OlderEntryPointOnly older;
    EXPECT_EQ(exec_dialog(older), 21);
    EXPECT_EQ(older.calls, std::vector<std::string>{"exec_"});

    OlderMenu menu;
    EXPECT_EQ(exec_menu(menu, QPoint(7, 9)), nullptr);
    EXPECT_EQ(menu.pos, QPoint(7, 9));
    EXPECT_EQ(menu.action, nullptr);
}

TEST(LoopHelpers, AFailureOfExecIsNotTurnedIntoTheFallback) {
    FailingDialog dialog;
    EXPECT_THROW(exec_dialog(dialog), std::runtime_error);
}

TEST(LoopHelpers, ReturnsTheApplicationExitCodeUnchanged) {
    // The single-shot fires only once the loop runs, so exit(7) ends the loop started by exec_app,
    // and 7 must come back unchanged.
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(exec_app(*qApp), 7);
}

TEST(LoopHelpers, ReturnsWhateverResultTheDialogEndsWith) {
    struct Case {
        const char* name;
        std::function<void(QDialog&)> finish;
        int expected;
    };
    const std::vector<Case> cases = {
        {"accepted", [](QDialog& d) { d.accept(); }, QDialog::Accepted},
        {"rejected", [](QDialog& d) { d.reject(); }, QDialog::Rejected},
        {"done(5)", [](QDialog& d) { d.done(5); }, 5},
        {"closed by the window", [](QDialog& d) { d.close(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        QDialog dialog;
        // The dialog is the context object, and the lambda runs inside the dialog's own loop;
        // closing the window yields Rejected, as reject() does.
        QTimer::singleShot(0, &dialog, [&dialog, &c] { c.finish(dialog); });
        EXPECT_EQ(exec_dialog(&dialog), c.expected) << c.name;
    }
}

TEST(LoopHelpers, ADismissedMenuYieldsNoAction) {
    QMenu menu;
    menu.addAction("one");
    // Closing without a choice ends the menu loop with no action chosen.
    QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
    EXPECT_EQ(exec_menu(menu, QPoint(10, 10)), nullptr);
}

}  // namespace
