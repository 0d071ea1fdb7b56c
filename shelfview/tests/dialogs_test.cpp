/*
 * Drives the three dialogs of the database list directly through their public fields and accept
 * slots, and checks which names, ranges, folders and files each one lets through. ScriptedDialogs
 * records the message boxes as "title|text" summaries and answers file questions, so each refusal
 * can be compared in order; a refused attempt leaves the dialog Rejected, with its fields as
 * typed, ready for another try. The last test lays out each name field and checks its placeholder
 * fits in one line and the field's text area.
 */
#include "create_and_import_dialog.h"
#include "create_database_dialog.h"
#include "desktop_font.h"
#include "export_database_dialog.h"
#include "scripted_dialogs.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace zelq::shelfview {
namespace {

using guitesting::ScriptedDialogs;

// One table row: the text typed into the name field and whether the create button ends up enabled.
struct NameCase {
    QString typed;
    bool usable;
};

TEST(CreateDatabaseDialog, NameTableDecidesTheCreateButton) {
    // zelq_a is listed, zelq_b is the connected database (its entry carries the marker in the
    // list, but the dialog receives plain names).
    // A Chinese character takes three bytes: 5 + 57 + 1 = 63 bytes fit, 5 + 57 + 3 = 65 do not.
    const QString longest_chinese = QStringLiteral("zelq_") + QString(19, QChar(0x6D4B)) + QStringLiteral("a");
    const QString long_chinese = QStringLiteral("zelq_") + QString(19, QChar(0x6D4B)) + QString(1, QChar(0x6D4B));
    // Limits traced through the table: "zelq_" plus 58 letters is 63 bytes and enabled, 59 makes
    // 64 and disabled. Listed names are compared case-sensitively, so "zelq_A" passes while
    // "zelq_a" does not. Spaces around a name are trimmed, and "-" and Chinese letters pass, while
    // a space, a dot or "!" inside fails.
    const NameCase cases[] = {
        {"", false},
        {"   ", false},
        {"ZELQ_Plant1", true},
        {"  zelq_site  ", true},
        {"zelq_", true},
        {"zelq_line-2", true},
        {"zelq_line 2", false},
        {"zelq_line.2", false},
        {QStringLiteral("zelq_测试"), true},
        {"zelq-x", false},
        {"zelq_a", false},
        {"zelq_A", true},
        {"zelq_b", false},
        {"zelq_" + QString(58, 'x'), true},
        {"zelq_" + QString(59, 'x'), false},
        {longest_chinese, true},
        {long_chinese, false},
        {"postgres", false},
        {"zelq_x!", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A fresh dialog for each row, so no state of an earlier row reaches the next.
        CreateDatabaseDialog dialog({"zelq_a", "zelq_b"});
        dialog.name_edit->setText(c.typed);
        EXPECT_EQ(dialog.button_box->button(QDialogButtonBox::Ok)->isEnabled(), c.usable);
    }
}

TEST(CreateDatabaseDialog, KeepsCaseTrimsAndStartsDisabled) {
    // An empty name starts with the button disabled; get_database_name trims the spaces but keeps
    // the case.
    CreateDatabaseDialog dialog({});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新建ZELQ数据库"));
    EXPECT_FALSE(dialog.button_box->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(dialog.button_box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("创建"));
    dialog.name_edit->setText("  ZELQ_Plant1 ");
    EXPECT_EQ(dialog.get_database_name(), "ZELQ_Plant1");
}

TEST(CreateDatabaseDialog, ConfirmationWarnsAndStaysOpen) {
    ScriptedDialogs script;
    CreateDatabaseDialog dialog({"zelq_a"});
    dialog.name_edit->setText("other");
    // accept_creation is called directly, bypassing the disabled button, so the dialog's own
    // checks are tested: prefix first, then duplicate, then length in bytes.
    dialog.accept_creation();
    dialog.name_edit->setText("zelq_a");
    dialog.accept_creation();
    dialog.name_edit->setText("zelq_" + QString(59, 'x'));
    dialog.accept_creation();
    EXPECT_EQ(script.box_summaries(), (QStringList{QStringLiteral("输入错误|数据库名称必须以'zelq_'开头"),
                                                   QStringLiteral("名称重复|数据库'zelq_a'已存在，请使用其他名称"),
                                                   QStringLiteral("输入错误|数据库名称过长 (64 字节, 上限 63 字节)")}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A refusal leaves the typed text in the field.
    EXPECT_EQ(dialog.name_edit->text(), "zelq_" + QString(59, 'x'));
    dialog.name_edit->setText("zelq_new");
    dialog.accept_creation();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

struct SanitizeCase {
    QString name;
    // None means no usable file name is left.
    std::optional<QString> safe;
};

TEST(ExportDatabaseDialog, SanitizeName) {
    // Runs of spaces and forbidden characters collapse to one underscore, and leading and trailing
    // underscores go ("__x__" gives "x"). Dots, hyphens and Chinese letters stay, and a name made
    // only of forbidden characters, or an empty one, gives none.
    const SanitizeCase cases[] = {
        {" my:data/2024 ", QString("my_data_2024")},
        {"a \t b", QString("a_b")},
        {"__x__", QString("x")},
        {"???", std::nullopt},
        {QStringLiteral("数据 导出.v1"), QStringLiteral("数据_导出.v1")},
        {"a\"b'c|d", QString("a_b_c_d")},
        {"a.b-c", QString("a.b-c")},
        {QStringLiteral("a\u00A0b\u3000c"), QString("a_b_c")},
        {"a\r\nb", QString("a_b")},
        {"<>:\\/*?\"'|", std::nullopt},
        {"", std::nullopt},
    };
    for (const SanitizeCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(ExportDatabaseDialog::_sanitize_name(c.name), c.safe);
    }
}

TEST(ExportDatabaseDialog, DefaultsAreTheLastSevenDaysAndTheDefaultFolder) {
    const QDateTime before = QDateTime::currentDateTime();
    ExportDatabaseDialog dialog("zelq_a");
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("导出数据库 - zelq_a"));
    const export_params params = dialog.get_params();
    // One second of slack either side, since the clock can tick between the two reads and the
    // dialog's own read.
    EXPECT_LE(before.secsTo(params.end), 1);
    EXPECT_GE(params.end.secsTo(after), -1);
    // Start is seven calendar days before end, at the same time of day.
    EXPECT_EQ(params.start.date(), params.end.date().addDays(-7));
    EXPECT_EQ(params.start.time(), params.end.time());
    EXPECT_EQ(params.output_dir, "zelq_complete_exports");
    EXPECT_EQ(params.export_name, std::nullopt);

    // Blank fields fall back to the default folder and to no name, while a typed name is trimmed
    // and cleaned as in SanitizeName.
    dialog.output_edit->setText("   ");
    dialog.name_edit->setText("  ");
    EXPECT_EQ(dialog.get_params().output_dir, "zelq_complete_exports");
    EXPECT_EQ(dialog.get_params().export_name, std::nullopt);
    dialog.output_edit->setText("  /tmp/out dir  ");
    dialog.name_edit->setText(" my:data/2024 ");
    EXPECT_EQ(dialog.get_params().output_dir, "/tmp/out dir");
    EXPECT_EQ(dialog.get_params().export_name, QString("my_data_2024"));
}

TEST(ExportDatabaseDialog, RefusesAnEmptyOrReversedRange) {
    ScriptedDialogs script;
    ExportDatabaseDialog dialog("zelq_a");
    const QDateTime start(QDate(2025, 3, 1), QTime(10, 0, 0));
    dialog.start_edit->setDateTime(start);
    // Equal start and end are refused as well: the end must be strictly later.
    dialog.end_edit->setDateTime(start);
    dialog.validate_and_accept();
    dialog.end_edit->setDateTime(start.addSecs(-60));
    dialog.validate_and_accept();
    EXPECT_EQ(script.box_summaries(), (QStringList{QStringLiteral("时间范围错误|结束时间必须晚于开始时间"),
                                                   QStringLiteral("时间范围错误|结束时间必须晚于开始时间")}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.start_edit->dateTime(), start);
    dialog.end_edit->setDateTime(start.addSecs(60));
    dialog.validate_and_accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The accepted attempt adds no third box.
    EXPECT_EQ(script.boxes().size(), 2u);
}

TEST(ExportDatabaseDialog, BrowseReplacesTheFolderUnlessCancelled) {
    ScriptedDialogs script;
    ExportDatabaseDialog dialog("zelq_a");
    dialog.output_edit->setText("typed");
    // An empty answer stands for a cancelled folder choice and keeps the typed folder.
    script.answer_next_file("");
    dialog.browse_dir();
    EXPECT_EQ(dialog.output_edit->text(), "typed");
    script.answer_next_file("/chosen");
    dialog.browse_dir();
    EXPECT_EQ(dialog.output_edit->text(), "/chosen");
    EXPECT_EQ(script.inputs().at(0).title, QStringLiteral("选择输出目录"));
}

TEST(CreateAndImportDialog, ChecksNameLengthDuplicatesAndFile) {
    ScriptedDialogs script;
    QTemporaryDir folder;
    // No stored login: the dialog falls back to its defaults for the login fields.
    CreateAndImportDialog dialog({"zelq_a"}, std::nullopt);
    const auto attempt = [&](const QString& name, const QString& file) {
        dialog.name_edit->setText(name);
        dialog.file_edit->setText(file);
        dialog.accept_dialog();
    };
    // folder.path() is the existing path for every attempt whose file should pass. Both an empty
    // name and one without the prefix give the same prefix text.
    attempt("", folder.path());
    attempt("other", folder.path());
    attempt("zelq_a", folder.path());
    attempt("zelq_" + QString(59, 'x'), folder.path());
    attempt("zelq_new", "");
    attempt("zelq_new", folder.filePath("missing.zip"));
    EXPECT_EQ(script.box_summaries(),
              (QStringList{QStringLiteral("名称错误|数据库名称必须以 zelq_ 开头"),
                           QStringLiteral("名称错误|数据库名称必须以 zelq_ 开头"), QStringLiteral("重复|数据库已存在"),
                           QStringLiteral("名称错误|数据库名称过长 (64 字节, 上限 63 字节)"),
                           QStringLiteral("文件错误|请选择存在的导入文件"),
                           QStringLiteral("文件错误|请选择存在的导入文件")}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    attempt(" ZELQ_new.x ", folder.path());  // the run refuses the dot; the dialog lets it through
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The stored name is trimmed and keeps its upper-case prefix.
    EXPECT_EQ(dialog.get_params().database_name, "ZELQ_new.x");
}

TEST(CreateAndImportDialog, RecordTakesDefaultsForMissingLoginFields) {
    CreateAndImportDialog without_login({}, std::nullopt);
    import_params params = without_login.get_params();
    // Each missing login field takes its default, and the password is empty.
    EXPECT_EQ(params.login.host, "localhost");
    EXPECT_EQ(params.login.port, 22400);
    EXPECT_EQ(params.login.user, "postgres");
    EXPECT_EQ(params.login.password, "");
    EXPECT_FALSE(params.clear_config);
    EXPECT_FALSE(params.clear_ts);
    EXPECT_EQ(params.batch_size, 50000);
    // The batch spin box allows 1000 to 500000 in steps of 5000, starting at 50000.
    EXPECT_EQ(without_login.batch_spin->minimum(), 1000);
    EXPECT_EQ(without_login.batch_spin->maximum(), 500000);
    EXPECT_EQ(without_login.batch_spin->singleStep(), 5000);

    zelq::connection_params login;
    login.host = "db.example";
    login.port = 5433;
    login.user = "operator";
    login.password = "secret-pw";
    CreateAndImportDialog dialog({}, login);
    dialog.clear_cfg_cb->setChecked(true);
    params = dialog.get_params();
    EXPECT_EQ(params.login.host, "db.example");
    EXPECT_EQ(params.login.port, 5433);
    EXPECT_EQ(params.login.password, "secret-pw");
    EXPECT_TRUE(params.clear_config);
    bool shown = false;
    // The login is shown as "host:port user" in one label, and no label shows the password.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("连接: db.example:5433 operator")) {
            shown = true;
        }
        EXPECT_FALSE(label->text().contains("secret-pw"));
    }
    EXPECT_TRUE(shown);
}

// Whether the field, as laid out, shows its whole placeholder: set in the field's font, the
// text is no taller than the one line of that font that QLineEdit draws it in (a taller
// fallback font would be cut off at the bottom, "_" first) and no wider than the text area.
::testing::AssertionResult shows_whole_placeholder(const QLineEdit& edit) {
    // The placeholder is laid out as one unwrapped line in the field's font, so its bounding box
    // gives the height and natural width as drawn.
    QTextLayout layout(edit.placeholderText(), edit.font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const int line_height = QFontMetrics(edit.font()).height();
    if (layout.boundingRect().height() > line_height) {
        return ::testing::AssertionFailure()
               << edit.placeholderText().toStdString() << ": " << layout.boundingRect().height()
               << " px high in a line of " << line_height;
    }
    const int frame = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit);
    const QMargins margins = edit.textMargins();
    // E.g. a 200 px field with a 1 px frame and no text margins leaves 200 - 2 - 0 - 4 = 194 px.
    const int room = edit.width() - 2 * frame - margins.left() - margins.right() - 2 * 2;  // QLineEdit's own margin
    if (line.naturalTextWidth() > room) {
        return ::testing::AssertionFailure()
               << edit.placeholderText().toStdString() << ": " << line.naturalTextWidth() << " px wide in " << room;
    }
    return ::testing::AssertionSuccess();
}

TEST(NameDialogs, EveryPlaceholderShowsWhole) {
    // The fields are measured while desktop_font is alive.
    guitesting::DesktopFont desktop_font;
    CreateDatabaseDialog create({});
    CreateAndImportDialog create_and_import({}, std::nullopt);
    ExportDatabaseDialog export_dialog("zelq_a");
    const std::pair<QDialog*, std::vector<QLineEdit*>> fields[] = {
        {&create, {create.name_edit}},
        {&create_and_import, {create_and_import.name_edit, create_and_import.file_edit}},
        {&export_dialog, {export_dialog.output_edit, export_dialog.name_edit}},
    };
    for (const auto& [dialog, edits] : fields) {
        // Shown first so the layouts give each field its real width; edit.width() is read from
        // that.
        dialog->show();
        for (const QLineEdit* edit : edits) {
            EXPECT_TRUE(shows_whole_placeholder(*edit)) << dialog->windowTitle().toStdString();
        }
    }
    // The two name placeholders are pinned exactly, besides fitting.
    EXPECT_EQ(create.name_edit->placeholderText(), QStringLiteral("请输入数据库名称（必须以zelq_开头）"));
    EXPECT_EQ(create_and_import.name_edit->placeholderText(), QStringLiteral("新数据库名称 (zelq_开头)"));
}

}  // namespace
}  // namespace zelq::shelfview
