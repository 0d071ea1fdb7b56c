// Nothing reads the program's standard output (`scripts/run | head` once head has ended, a
// logger that died): closing the window during a create-and-import still stops the run as it
// should. The run and the close happen in a child process of this test program whose standard
// output is a pipe without reader.
#include "application_entry.h"
#include "bundlesave_module.h"
#include "event_wait.h"
#include "export_pipeline.h"
#include "helmframe_test_support.h"
#include "helmframe_window.h"
#include "import_progress_dialog.h"
#include "sample_data.h"
#include "scripted_dialogs.h"
#include "shelfview.h"
#include "text_forms.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>

namespace zelq::helmframe {
namespace {

using zelq::testing::connect_to;
using zelq::testing::exec;
using zelq::testing::query_value;
using zelq::testing::ScratchDatabase;

// "<package path>\n<database name>": set for the child only, which runs the same test.
constexpr const char* kChildVariable = "ZELQ_CLOSED_OUTPUT_CHILD";
constexpr const char* kTestName =
    "ClosedOutput.ClosingDuringACreateAndImportWithoutReaderOfTheOutputEndsNormallyAndKeepsTheKey";

using zelq::guitesting::wait_until;

// Standard output becomes the write end of a pipe whose reader has gone, while it lives.
class ReaderlessStandardOutput {
public:
    ReaderlessStandardOutput() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int ends[2];
        if (saved_ < 0 || ::pipe(ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
    }
    ~ReaderlessStandardOutput() {
        std::fflush(stdout);
        std::clearerr(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    ReaderlessStandardOutput(const ReaderlessStandardOutput&) = delete;
    ReaderlessStandardOutput& operator=(const ReaderlessStandardOutput&) = delete;

private:
    int saved_ = -1;
};

// The child's part: the program's start-up check, a window, a create-and-import started from
// it; once the samples load (or the run has ended) the reader of the output goes, the window is
// closed and the application's loop served to its end.
void close_during_a_create_and_import() {
    const QList<QByteArray> request = qgetenv(kChildVariable).split('\n');
    ASSERT_EQ(request.size(), 2);
    guitesting::ScriptedDialogs boxes;
    ASSERT_EQ(run_startup_check(), 0);
    HelmframeWindow window(tests::test_login(), {});
    ASSERT_TRUE(wait_until([&] { return window.idle(); }, 60000));
    shelfview::import_params params;
    params.zip_file = request[0].toStdString();
    params.database_name = request[1].toStdString();
    params.login = tests::test_login();
    shelfview::Shelfview& list = *window.shelfview;
    list.start_create_and_import(params);
    window.show();
    ASSERT_TRUE(wait_until(
        [&] {
            const auto dialogs = list.findChildren<shelfview::ImportProgressDialog*>();
            return list.running_runs() == 0 || (!dialogs.isEmpty() && dialogs.back()->detail->toPlainText().contains(
                                                                          QStringLiteral("  并行导入：")));
        },
        600000));
    const bool under_way = list.running_runs() > 0;
    {
        const ReaderlessStandardOutput readerless;
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        QApplication::exec();
    }
    std::fprintf(stderr, "closed while the run was under way: %s\n", under_way ? "yes" : "no");
}

// Samples over about two weeks in several chunks, so that the close comes while they load.
void fill(PGconn* conn) {
    exec(conn, SAMPLE_DATA_SQL);
    exec(conn,
         "INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
         "SELECT date_trunc('hour', now()) - make_interval(mins => minute), tag, minute % 97, 256 "
         "FROM generate_series(241, 20240) AS minute, generate_series(1, 4) AS tag");
}

TEST(ClosedOutput, ClosingDuringACreateAndImportWithoutReaderOfTheOutputEndsNormallyAndKeepsTheKey) {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        close_during_a_create_and_import();
        return;
    }
    bundlesave::initialize_module();
    ScratchDatabase source;
    {
        auto conn = source.connect();
        fill(conn.get());
    }
    QTemporaryDir packages;
    QTemporaryDir child_temp;  // the child's temporary folder: the run's extraction goes there
    ASSERT_TRUE(packages.isValid() && child_temp.isValid());
    std::string package;
    {
        auto conn = source.connect();
        const double now = static_cast<double>(std::time(nullptr));
        const auto exported = bundlesave::export_zelq_optimized(
            conn.get(), local_from_unix_seconds(now - 30 * 86400.0), local_from_unix_seconds(now + 86400.0),
            packages.path().toStdString(), std::string("closed_output"), {}, [](const std::string&) {});
        ASSERT_EQ(exported.status, "success");
        package = exported.final_zip_path;
    }
    const std::string target = "zelq_closed_output_" + std::to_string(::getpid());
    zelq::testing::drop_database_if_exists(target);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, QString::fromStdString(package + "\n" + target));
    environment.insert(QStringLiteral("TMPDIR"), child_temp.path());
    environment.insert(QStringLiteral("ZELQ_IMPORT_WORKERS"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + kTestName});
    ASSERT_TRUE(child.waitForFinished(600000));
    const std::string output = (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by signal " << child.exitCode() << "\n" << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

    ASSERT_TRUE(tests::database_exists(target)) << output;
    {
        PgConnPtr conn = connect_to(target);
        EXPECT_EQ(query_value(conn.get(),
                              "SELECT count(*) FROM pg_constraint WHERE conrelid = 'public.tsdata'::regclass "
                              "AND contype = 'p'"),
                  "1");
    }
    EXPECT_TRUE(QDir(child_temp.path()).entryList({QStringLiteral("zelq_import_*")}, QDir::AllEntries).isEmpty());
    zelq::testing::drop_database_if_exists(target);
}

}  // namespace
}  // namespace zelq::helmframe
