/*
 * Tests the tag description dialog on its own. They cover how each kind of current description is
 * loaded into the editor, the labels and buttons, the add-field buttons, JSON validation, reading
 * the description back, and Save and Cancel. ScriptedDialogs records every message box the dialog
 * shows, so the tests check icon, parent, title and text. Each case builds a fresh dialog so that
 * editor text and recorded boxes never carry over.
 */
#include "console_capture.h"
#include "description_text.h"
#include "scripted_dialogs.h"
#include "tag_description_edit_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelq::labelgrid {
namespace {

using guitesting::ScriptedDialogs;

QString editor_text(const TagDescriptionEditDialog& dialog) {
    return dialog.description_edit->toPlainText();
}

// given is what the dialog is constructed with. editor is the exact expected text, indented with
// two spaces.
struct LoadCase {
    const char* name;
    std::optional<description_value> given;
    const char* editor;
};

TEST(DescriptionDialog, LoadsEveryKindOfCurrentDescription) {
    // Absent, empty, "[null]" and "{}" all open as "{}". Text that is not JSON, including blanks,
    // becomes the value of desc. Valid JSON of any kind, even an array, is pretty-printed, and
    // object members keep their given order (range before desc).
    const std::vector<LoadCase> cases = {
        {"absent", std::nullopt, "{}"},
        {"empty text", std::string(""), "{}"},
        {"null display text", std::string("[null]"), "{}"},
        {"empty object text", std::string("{}"), "{}"},
        {"compact object", std::string(R"({"desc":"温度","unit":"℃"})"),
         "{\n  \"desc\": \"温度\",\n  \"unit\": \"℃\"\n}"},
        {"plain text", std::string("温度传感器"), "{\n  \"desc\": \"温度传感器\"\n}"},
        {"blanks", std::string("   "), "{\n  \"desc\": \"   \"\n}"},
        {"array", std::string("[1, 2]"), "[\n  1,\n  2\n]"},
        {"object value", JsonObject{{"range", "0-100"}, {"desc", "压力"}},
         "{\n  \"range\": \"0-100\",\n  \"desc\": \"压力\"\n}"},
        {"empty object value", JsonObject{}, "{}"},
    };
    for (const LoadCase& c : cases) {
        // << c.name labels which case failed; the loop goes on after a failed EXPECT.
        TagDescriptionEditDialog dialog(7, QStringLiteral("温度"), c.given);
        EXPECT_EQ(editor_text(dialog), QString::fromUtf8(c.editor)) << c.name;
    }
}

TEST(DescriptionDialog, ShowsTheTagAndItsButtons) {
    // Built without a description argument. The title is the fixed prefix followed by the tag
    // name, and the id label shows the number as text.
    TagDescriptionEditDialog dialog(42, QStringLiteral("压力"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("编辑标签描述 - 压力"));
    EXPECT_EQ(dialog.tag_id_label->text(), QStringLiteral("42"));
    EXPECT_EQ(dialog.tag_name_label->text(), QStringLiteral("压力"));
    EXPECT_EQ(dialog.add_desc_btn->text(), QStringLiteral("添加desc字段"));
    EXPECT_EQ(dialog.add_unit_btn->text(), QStringLiteral("添加unit字段"));
    EXPECT_EQ(dialog.add_range_btn->text(), QStringLiteral("添加range字段"));
    EXPECT_EQ(dialog.validate_btn->text(), QStringLiteral("验证JSON"));
    EXPECT_EQ(dialog.save_btn->text(), QStringLiteral("💾 保存"));
    EXPECT_EQ(dialog.cancel_btn->text(), QStringLiteral("❌ 取消"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(600, 500));
}

// presses holds pointers to the dialog's button members, applied to each fresh dialog through .*
// below.
struct AddCase {
    const char* name;
    const char* start;
    std::vector<QPushButton * TagDescriptionEditDialog::*> presses;
    const char* editor;
};

TEST(DescriptionDialog, AddFieldButtonsAppendMissingFieldsInPressOrder) {
    using D = TagDescriptionEditDialog;
    // Missing fields are appended with empty values in press order. Present fields keep their
    // value and place. Blank text counts as an empty object, and pressing the same button twice
    // adds the field once.
    const std::vector<AddCase> cases = {
        {"desc on empty", "", {&D::add_desc_btn}, "{\n  \"desc\": \"\"\n}"},
        {"unit desc range",
         "",
         {&D::add_unit_btn, &D::add_desc_btn, &D::add_range_btn},
         "{\n  \"unit\": \"\",\n  \"desc\": \"\",\n  \"range\": \"\"\n}"},
        {"present unit keeps value",
         R"({"unit":"℃","desc":"温度"})",
         {&D::add_unit_btn},
         "{\n  \"unit\": \"℃\",\n  \"desc\": \"温度\"\n}"},
        {"blanks count as empty", " \n\t ", {&D::add_range_btn}, "{\n  \"range\": \"\"\n}"},
        {"pressed twice", "{}", {&D::add_desc_btn, &D::add_desc_btn}, "{\n  \"desc\": \"\"\n}"},
    };
    for (const AddCase& c : cases) {
        // One ScriptedDialogs per case, so boxes().empty() sees only this case's boxes.
        ScriptedDialogs dialogs;
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        dialog.description_edit->setPlainText(QString::fromUtf8(c.start));
        for (auto button : c.presses) {
            (dialog.*button)->click();
        }
        EXPECT_EQ(editor_text(dialog), QString::fromUtf8(c.editor)) << c.name;
        // A successful add shows no box.
        EXPECT_TRUE(dialogs.boxes().empty()) << c.name;
    }
}

TEST(DescriptionDialog, AddFieldOnInvalidJsonShowsTheErrorAndKeepsTheText) {
    ScriptedDialogs dialogs;
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    // A trailing comma with no closing brace, so the text does not parse.
    const QString typed = QStringLiteral("{\"desc\": \"温度\",");
    dialog.description_edit->setPlainText(typed);
    dialog.add_range_btn->click();
    // On failure the editor keeps exactly what was typed, and one warning box is parented to the
    // dialog. Its text is a fixed prefix followed by the parser's message.
    EXPECT_EQ(editor_text(dialog), typed);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::warning);
    EXPECT_EQ(dialogs.boxes()[0].parent, &dialog);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("错误"));
    EXPECT_TRUE(dialogs.boxes()[0].text.startsWith(QStringLiteral("添加字段失败: JSON格式错误: ")))
        << dialogs.boxes()[0].text.toStdString();
}

TEST(DescriptionDialog, NullDescriptionOpensAsAnObjectThatTakesFields) {
    ScriptedDialogs dialogs;
    // "[null]" given at construction is the null display text, so the editor opens as "{}". A
    // field can then be added, and get_description_data returns that object.
    TagDescriptionEditDialog dialog(3, QStringLiteral("t"), description_value(std::string("[null]")));
    dialog.add_unit_btn->click();
    EXPECT_EQ(editor_text(dialog), QStringLiteral("{\n  \"unit\": \"\"\n}"));
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(dialog.get_description_data(), std::optional<JsonObject>(JsonObject{{"unit", ""}}));
}

TEST(DescriptionDialog, AddFieldOnJsonThatIsNoObjectFails) {
    ScriptedDialogs dialogs;
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    // Typed into the editor, "[null]" is a JSON array holding null, not the display text, so the
    // add fails with the array-kind message.
    dialog.description_edit->setPlainText(QStringLiteral("[null]"));
    dialog.add_desc_btn->click();
    EXPECT_EQ(editor_text(dialog), QStringLiteral("[null]"));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // box_summaries() entries are the title and the text joined by "|".
    EXPECT_EQ(dialogs.box_summaries()[0], QStringLiteral("错误|添加字段失败: 描述必须是JSON对象，实际为数组"));
}

TEST(DescriptionDialog, ValidateReportsEmptyValidAndInvalidText) {
    struct Case {
        const char* text;
        loopshim::BoxIcon icon;
        const char* message_start;
    };
    // Whitespace-only text is reported as empty with an information box. Any valid JSON, arrays
    // included, passes validation, and only a parse failure gives a warning. The editor text never
    // changes.
    const std::vector<Case> cases = {
        {"  \n \n", loopshim::BoxIcon::information, "JSON为空"},
        {"[1, 2, 3]", loopshim::BoxIcon::information, "✅ JSON格式正确"},
        {"{\"desc\": \"温度\"}", loopshim::BoxIcon::information, "✅ JSON格式正确"},
        {"{\"desc\": ", loopshim::BoxIcon::warning, "❌ JSON格式错误:\n"},
    };
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        dialog.description_edit->setPlainText(QString::fromUtf8(c.text));
        dialog.validate_btn->click();
        ASSERT_EQ(dialogs.boxes().size(), 1u) << c.text;
        const auto& box = dialogs.boxes()[0];
        EXPECT_EQ(box.icon, c.icon) << c.text;
        EXPECT_EQ(box.title, QStringLiteral("验证结果"));
        EXPECT_EQ(box.parent, &dialog);
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.message_start))) << box.text.toStdString();
        EXPECT_EQ(editor_text(dialog), QString::fromUtf8(c.text));
    }
}

TEST(DescriptionDialog, InvalidJsonMessageCarriesTheReadersDescription) {
    ScriptedDialogs dialogs;
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    dialog.description_edit->setPlainText(QStringLiteral("{\"a\": 1"));
    dialog.validate_btn->click();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // Parsing the same text directly gives the reader's own message. The box must carry that
    // message unchanged after the prefix and newline. FAIL inside the try catches a reader that
    // accepts the text.
    try {
        parse_json("{\"a\": 1");
        FAIL() << "the reader accepted an unclosed object";
    } catch (const JsonParseError& failure) {
        EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("❌ JSON格式错误:\n") + QString::fromUtf8(failure.what()));
    }
}

TEST(DescriptionDialog, GetDescriptionDataReadsObjectsBlanksAndNull) {
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    // Blank text reads as an empty object, the literal null as nullopt, and an object keeps its
    // member order.
    dialog.description_edit->setPlainText(QStringLiteral(" \n "));
    EXPECT_EQ(dialog.get_description_data(), std::optional<JsonObject>(JsonObject{}));
    dialog.description_edit->setPlainText(QStringLiteral("null"));
    EXPECT_EQ(dialog.get_description_data(), std::nullopt);
    dialog.description_edit->setPlainText(QStringLiteral("{\"unit\": \"℃\", \"desc\": \"温度\"}"));
    const std::optional<JsonObject> read = dialog.get_description_data();
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read->members()[0].first, "unit");
    EXPECT_EQ(read->members()[1].second, JsonValue("温度"));
}

TEST(DescriptionDialog, GetDescriptionDataRefusesInvalidJsonAndOtherKinds) {
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    dialog.description_edit->setPlainText(QStringLiteral("{\"desc\": \"x\""));
    try {
        dialog.get_description_data();
        FAIL() << "an unclosed object was read";
    } catch (const DescriptionFormatError& failure) {
        // rfind(prefix, 0) == 0 is a starts-with check on the format error's message.
        EXPECT_EQ(std::string(failure.what()).rfind("JSON格式错误: ", 0), 0u) << failure.what();
    }
    // Valid JSON of any kind other than an object throws DescriptionTypeError, not the format
    // error.
    for (const char* text : {"[1]", "\"温度\"", "12", "true"}) {
        dialog.description_edit->setPlainText(QString::fromUtf8(text));
        EXPECT_THROW(dialog.get_description_data(), DescriptionTypeError) << text;
    }
}

TEST(DescriptionDialog, SaveWithInvalidJsonKeepsTheDialogOpenAndTheEdit) {
    ScriptedDialogs dialogs;
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
    // The dialog is shown so that isVisible() tells whether Save closed it.
    dialog.show();
    // ℃ is not quoted, so the text is invalid JSON; Save shows a warning and leaves the dialog
    // open and not accepted.
    const QString typed = QStringLiteral("{\"desc\": \"温度\", \"unit\": ℃}");
    dialog.description_edit->setPlainText(typed);
    dialog.save_btn->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(editor_text(dialog), typed);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].icon, loopshim::BoxIcon::warning);
    EXPECT_TRUE(dialogs.boxes()[0].text.startsWith(QStringLiteral("❌ JSON格式错误:\n")));

    // An array parses but has the wrong kind: a second box appears and the dialog stays open.
    dialog.description_edit->setPlainText(QStringLiteral("[\"温度\"]"));
    dialog.save_btn->click();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.box_summaries()[1], QStringLiteral("验证结果|❌ 描述必须是JSON对象，实际为数组"));

    // A valid object closes the dialog as Accepted, and the box count stays at 2.
    dialog.description_edit->setPlainText(QStringLiteral("{\"desc\": \"温度\", \"unit\": \"℃\"}"));
    dialog.save_btn->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialogs.boxes().size(), 2u);
}

TEST(DescriptionDialog, CancelEndsRejected) {
    // Cancel ends Rejected even after the text was edited.
    TagDescriptionEditDialog dialog(1, QStringLiteral("t"), description_value(std::string(R"({"desc":"a"})")));
    dialog.show();
    dialog.description_edit->setPlainText(QStringLiteral("{\"desc\": \"b\"}"));
    dialog.cancel_btn->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace zelq::labelgrid
