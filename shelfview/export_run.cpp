/*
 * Runs one export on the caller's thread. It opens the connection through the cancel group and
 * chooses or reserves the package name. It then calls export_zelq_optimized with a hook that
 * reports each stage and then checks for a stop. Success goes to finished; any std::exception goes
 * to error. Afterwards it releases a reserved name, drops the connection and notes a stop. The
 * reserved set is process-wide under reserved_mutex, so concurrent runs into one folder cannot
 * pick the same default name.
 */
#include "export_run.h"
#include "line_sink.h"

#include "bundlesave_module.h"
#include "export_pipeline.h"
#include "shelfview_texts.h"
#include "text_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace zelq::shelfview {

namespace {

// Full package paths held by running exports with default names, guarded by reserved_mutex.
std::mutex reserved_mutex;
std::set<std::string> reserved_paths;

}  // namespace

zelq::connection_params export_login(zelq::connection_params login) {
    // Only an empty password is replaced. If the variable is unset, the password stays empty.
    if (login.password.empty()) {
        const char* fallback = std::getenv(EXPORT_FALLBACK_PASSWORD_VARIABLE);
        login.password = fallback != nullptr ? fallback : "";
    }
    return login;
}

zelq::DateTime zoned_date_time(const QDateTime& local) {
    const QDate date = local.date();
    const QTime time = local.time();
    zelq::DateTime value;
    value.year = date.year();
    value.month = date.month();
    value.day = date.day();
    value.hour = time.hour();
    value.minute = time.minute();
    value.second = time.second();
    // QTime keeps milliseconds, so the microsecond field is always a multiple of 1000. The offset
    // is the one in force at that local time, for example 28800 for UTC+8.
    value.microsecond = time.msec() * 1000;
    value.offset_seconds = local.offsetFromUtc();
    return value;
}

QString export_time_text(const QDateTime& value) {
    QString text = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (value.time().msec() != 0) {
        // Example: 250 ms gives 250000, padded to six digits as ".250000", and 5 ms gives
        // ".005000".
        text += QStringLiteral(".%1").arg(value.time().msec() * 1000, 6, 10, QLatin1Char('0'));
    }
    return text;
}

std::string package_path(const std::string& output_dir, const std::string& name) {
    // Joined with the platform separator: "out" and "pkg" give "out/pkg.zip" on POSIX.
    return (std::filesystem::path(output_dir) / (name + ".zip")).string();
}

std::string reserve_default_package_name(const std::string& output_dir, const zelq::DateTime& now) {
    const std::string base = "zelq_complete_export_" + zelq::file_stamp_form(now);
    std::lock_guard<std::mutex> lock(reserved_mutex);
    // The loop ends only when it finds a free name: the bare base first, then _2, _3 and so on.
    // The error_code overload of exists does not throw and returns false on error, so a path it
    // cannot check counts as free.
    for (int attempt = 1;; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "_" + std::to_string(attempt);
        const std::string path = package_path(output_dir, name);
        std::error_code error;
        // The check and the insert both happen under the lock, so no other thread of the process
        // can take the same path in between.
        if (reserved_paths.count(path) == 0 && !std::filesystem::exists(path, error)) {
            reserved_paths.insert(path);
            return name;
        }
    }
}

void release_package_name(const std::string& output_dir, const std::string& name) {
    std::lock_guard<std::mutex> lock(reserved_mutex);
    reserved_paths.erase(package_path(output_dir, name));
}

void run_export(const zelq::connection_params& login, const export_params& params, const export_callbacks& callbacks,
                zelq::CancelGroup& group) {
    zelq::GroupConnection conn;
    const std::string output_dir = params.output_dir.toStdString();
    std::optional<std::string> reserved_name;
    try {
        conn = zelq::open_connection(export_login(login), group);
        zelq::bundlesave::initialize_module();
        std::string name;
        // A user-given name is not reserved, so it is neither checked against other runs nor
        // released afterwards.
        if (params.export_name) {
            name = params.export_name->toStdString();
        } else {
            reserved_name = reserve_default_package_name(output_dir, zelq::local_now());
            name = *reserved_name;
        }
        // Reported first, then the stop honoured: the dialog sees every stage that happened.
        const auto on_progress = [&callbacks, &group](const zelq::bundlesave::export_progress_info& info) {
            callbacks.progress(info);
            group.throw_if_cancelled();
        };
        const zelq::bundlesave::export_result result = zelq::bundlesave::export_zelq_optimized(
            conn.get(), zoned_date_time(params.start), zoned_date_time(params.end), output_dir, name, on_progress, {},
            zelq::bundlesave::kDefaultReaderConnections, &group);
        callbacks.finished(result);
    } catch (const std::exception& failure) {
        const std::string text = zelq::single_line_text(failure.what());
        zelq::print_output_line("Error in start_export: " + text);
        callbacks.error(QString::fromStdString(text));
    }
    // Runs after both success and failure, so the default name is free for later runs.
    if (reserved_name) {
        release_package_name(output_dir, *reserved_name);
    }
    if (conn) {
        // Resetting to an empty connection comes before the report, so the line appears only once
        // the connection object has been dropped.
        conn = {};
        callbacks.append(QStringLiteral("导出连接已关闭"));
    }
    // Checked last, so the stopped text is the final line appended.
    if (group.cancelled()) {
        callbacks.append(QString::fromUtf8(EXPORT_STOPPED_TEXT));
    }
}

}  // namespace zelq::shelfview
