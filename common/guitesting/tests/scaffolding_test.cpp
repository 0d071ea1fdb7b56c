/*
 * Checks the widget-test helpers under the sandbox and QApplication that the test main sets up.
 * The settings test writes through QSettings and confirms that the file lands in the sandbox and
 * that clear_settings empties it. The font test confirms that DesktopFont changes only the point
 * size and restores the exact previous font. The console test has two threads each write 100 lines
 * and requires 200 whole lines back. The grab test compares a saved PNG's size with a direct grab
 * and expects an exception for a missing folder.
 */
#include "console_capture.h"
#include "desktop_font.h"
#include "settings_sandbox.h"
#include "widget_capture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace {

using namespace zelq::guitesting;

TEST(GuiScaffolding, SettingsLandInTheTemporaryFolderAndClearEmptiesThem) {
    ASSERT_FALSE(settings_folder().isEmpty());
    // Guards against the sandbox silently falling back to the user's own configuration folder.
    EXPECT_FALSE(settings_folder().startsWith(QDir::homePath() + "/.config"));
    {
        QSettings settings("ZELQ", "DatabaseManager");
        settings.setValue("host", "db.example");
        settings.sync();
        // The file name goes into the failure message so a stray location is visible.
        EXPECT_TRUE(settings.fileName().startsWith(settings_folder())) << settings.fileName().toStdString();
    }
    clear_settings("ZELQ", "DatabaseManager");
    EXPECT_FALSE(QSettings("ZELQ", "DatabaseManager").contains("host"));
}

TEST(GuiScaffolding, DesktopFontIsNinePointsWhileItLives) {
    const QFont before = QApplication::font();
    {
        DesktopFont desktop_font;
        EXPECT_EQ(QApplication::font().pointSize(), 9);
        EXPECT_EQ(QApplication::font().family(), before.family());
        // A label created while the guard lives shows that new widgets pick up the 9-point font.
        EXPECT_EQ(QLabel().font().pointSize(), 9);
    }
    EXPECT_EQ(QApplication::font(), before);
}

TEST(GuiScaffolding, ConsoleCaptureKeepsWholeLinesFromSeveralThreads) {
    ConsoleCapture capture;
    std::thread other([] {
        for (int i = 0; i < 100; ++i)
            std::cout << "线程 B 行\n";
    });
    for (int i = 0; i < 100; ++i)
        std::cout << "✓ 行 A\n";
    other.join();
    const auto lines = capture.lines();
    // 100 lines from each thread; a line split or merged across threads would change the count or
    // fail the text check below.
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines)
        EXPECT_TRUE(line == "✓ 行 A" || line == "线程 B 行") << line;
}

TEST(GuiScaffolding, GrabsAWidgetToAPicture) {
    QTemporaryDir folder;
    QLabel label("中文 ✅");
    label.resize(120, 40);
    const QString path = folder.filePath("label.png");
    grab_to_png(label, path);
    EXPECT_EQ(QImage(path).size(), label.grab().size());
    // The missing subfolder is not created by the save, so the write fails and grab_to_png throws.
    EXPECT_THROW(grab_to_png(label, folder.filePath("missing/x.png")), std::runtime_error);
}

}  // namespace
