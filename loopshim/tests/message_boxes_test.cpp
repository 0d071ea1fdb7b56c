/*
 * Tests the message_boxes functions against ScriptedDialogs, which serves as the dialog provider
 * while it exists. It records every box and input request and answers from scripted replies. The
 * tests check that each box kind brings its title, text, buttons and icon to the provider, and how
 * an unscripted box picks its answer. They also check that inputs without a scripted answer come
 * back cancelled, and that nested scripts restore the previous provider when destroyed.
 */
#include "message_boxes.h"
#include "scripted_dialogs.h"

#include <gtest/gtest.h>

namespace {

namespace ls = zelq::loopshim;
using zelq::guitesting::RecordedInput;
using zelq::guitesting::ScriptedDialogs;

TEST(MessageBoxes, EveryKindReachesTheInstalledProviderWithItsTextsAndButtons) {
    ScriptedDialogs dialogs;
    // Only the first box is scripted; the other three take their unscripted answer: Ok for
    // information and critical, and the given default Cancel for warning.
    dialogs.answer_next(QMessageBox::Yes);
    EXPECT_EQ(ls::question(nullptr, "确认删除", "确定要删除数据库 'zelq_a' 吗？"), QMessageBox::Yes);
    EXPECT_EQ(ls::information(nullptr, "成功", "✅ 已完成"), QMessageBox::Ok);
    EXPECT_EQ(ls::warning(nullptr, "警告", "⚠ 注意", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
              QMessageBox::Cancel);
    EXPECT_EQ(ls::critical(nullptr, "错误", "❌ 失败"), QMessageBox::Ok);

    ASSERT_EQ(dialogs.boxes().size(), 4u);
    EXPECT_EQ(dialogs.boxes()[0].icon, ls::BoxIcon::question);
    // question called without a buttons argument offers Yes and No.
    EXPECT_EQ(dialogs.boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(dialogs.boxes()[2].icon, ls::BoxIcon::warning);
    EXPECT_EQ(dialogs.boxes()[3].icon, ls::BoxIcon::critical);
    EXPECT_EQ(dialogs.box_summaries(),
              (QStringList{"确认删除|确定要删除数据库 'zelq_a' 吗？", "成功|✅ 已完成", "警告|⚠ 注意", "错误|❌ 失败"}));
}

TEST(MessageBoxes, UnscriptedBoxesTakeTheDefaultElseTheSafeButton) {
    struct Case {
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button;
        QMessageBox::StandardButton expected;
    };
    // A given default wins; without one, Yes|No gives No, Ok|Cancel gives Ok, Save|Cancel gives
    // Cancel and Retry|Ignore gives Retry.
    const Case cases[] = {
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QMessageBox::No},
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes},
        {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Ok},
        {QMessageBox::Save | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Cancel},
        {QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::NoButton, QMessageBox::Retry},
    };
    ScriptedDialogs dialogs;
    for (const Case& c : cases) {
        EXPECT_EQ(ls::question(nullptr, "t", "x", c.buttons, c.default_button), c.expected);
    }
}

TEST(MessageBoxes, InputsAreAnsweredFromTheScriptAndCancelledWithout) {
    ScriptedDialogs dialogs;
    // Each scripted answer is used by the next request of its own kind, so the second get_text
    // finds none and yields nullopt.
    dialogs.answer_next_text(QString("zelq_new"));
    dialogs.answer_next_item(QString("b"));
    dialogs.answer_next_file("/tmp/p.zip");
    EXPECT_EQ(ls::get_text(nullptr, "名称", "请输入:", QLineEdit::Normal, "zelq_"), QString("zelq_new"));
    EXPECT_EQ(ls::get_item(nullptr, "选择", "项:", {"a", "b"}, 1), QString("b"));
    EXPECT_EQ(ls::get_open_file_name(nullptr, "选择文件", "/tmp", "ZIP (*.zip)"), "/tmp/p.zip");
    EXPECT_EQ(ls::get_text(nullptr, "名称", "请输入:"), std::nullopt);
    // An unanswered directory request gives an empty string rather than an optional.
    EXPECT_TRUE(ls::get_existing_directory(nullptr, "目录").isEmpty());

    // Cancelled requests are recorded too, so five calls give five entries; a file request keeps
    // its filter in text.
    ASSERT_EQ(dialogs.inputs().size(), 5u);
    EXPECT_EQ(dialogs.inputs()[0].text, "zelq_");
    EXPECT_EQ(dialogs.inputs()[1].items, (QStringList{"a", "b"}));
    EXPECT_EQ(dialogs.inputs()[2].kind, RecordedInput::Kind::file);
    EXPECT_EQ(dialogs.inputs()[2].text, "ZIP (*.zip)");
}

TEST(MessageBoxes, ScriptsNestAndRestoreThePreviousProvider) {
    // Captures the provider in force before any script, so addresses can be compared after both
    // scripts are gone.
    ls::DialogProvider& standard = ls::dialog_provider();
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            // Only the innermost script receives the box.
            ls::information(nullptr, "a", "b");
            EXPECT_EQ(inner.boxes().size(), 1u);
            EXPECT_TRUE(outer.boxes().empty());
        }
        EXPECT_EQ(&ls::dialog_provider(), &outer);
    }
    EXPECT_EQ(&ls::dialog_provider(), &standard);
}

}  // namespace
