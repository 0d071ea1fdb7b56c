#pragma once

#include "connection_params.h"
#include "export_records.h"
#include "pq_connect.h"
#include "text_forms.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>

// The export run: one package written by export_zelq_optimized on a background thread, every
// stage and the outcome handed to callbacks. QtCore only; the callbacks run on the run's thread.
namespace zelq::shelfview {

// What the export dialog returns.
struct export_params {
    QDateTime start;  // local wall-clock times
    QDateTime end;
    QString output_dir;
    std::optional<QString> export_name;  // sanitised; none lets the run choose a free name
};

struct export_callbacks {
    std::function<void(const zelq::bundlesave::export_progress_info&)> progress;
    std::function<void(const zelq::bundlesave::export_result&)> finished;
    std::function<void(const QString&)> error;
    std::function<void(const QString&)> append;
};

// The environment variable that holds the export's server password when the login has none.
inline constexpr const char* EXPORT_FALLBACK_PASSWORD_VARIABLE = "ZELQ_EXPORT_FALLBACK_PASSWORD";

// A local wall-clock time as a date-time with its explicit UTC offset, so that neither the
// client's nor the server's time zone setting can shift the instant.
zelq::DateTime zoned_date_time(const QDateTime& local);

// The text form of date-times in the export's confirmation and summary:
// "2025-03-01 14:05:09", with ".250000" when there is a fraction of a second.
QString export_time_text(const QDateTime& value);

// The package path `output_dir`/`name`.zip.
std::string package_path(const std::string& output_dir, const std::string& name);

// "zelq_complete_export_<stamp>", followed by "_2", "_3", ... when a package of that name is
// already in `output_dir` or is being written by another run of this process; the name is
// reserved until release_package_name.
std::string reserve_default_package_name(const std::string& output_dir, const zelq::DateTime& now);
void release_package_name(const std::string& output_dir, const std::string& name);

// The login of the export's connection: `login` (its database the one to export), with the
// password of EXPORT_FALLBACK_PASSWORD_VARIABLE when it has none.
zelq::connection_params export_login(zelq::connection_params login);

// The run: connects to login.database, runs the export and reports; blocks until done. Every
// connection it opens (its own and the extra readers) enrols in `group`. Never throws. After
// group.cancel() or sever() it returns promptly: the export ends with its error, no package is
// left (the temporary one removed), and the last line appended is EXPORT_STOPPED_TEXT.
void run_export(const zelq::connection_params& login, const export_params& params, const export_callbacks& callbacks,
                zelq::CancelGroup& group);

}  // namespace zelq::shelfview
