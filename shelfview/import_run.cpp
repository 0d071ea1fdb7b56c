/*
 * Carries out a create-and-import on the caller's thread and reports only through the callbacks.
 * The run first opens an administrative connection and checks the name. It then validates the
 * package (not for a .json file) and detects the kind, before creating anything. It then creates
 * the database from the template, installs policies, and connects to the new database. import_file
 * then runs the complete or configuration-only import. A failure in any step is caught once and
 * becomes an error callback, after which the connections are closed and a stop line may follow.
 */
#include "import_run.h"

#include "config_import.h"
#include "emit_writer.h"
#include "import_stop.h"
#include "line_sink.h"
#include "managed_names.h"
#include "module_load.h"
#include "name_rules.h"
#include "npz_import_loop.h"
#include "package_import.h"
#include "package_validation.h"
#include "pq_statement.h"
#include "server_administration.h"
#include "shelfview_texts.h"
#include "text_forms.h"
#include "text_helpers.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zelq::shelfview {

namespace {

// Carries the user-facing Chinese message. run_import catches it as std::exception and passes
// failure.what() to callbacks.error.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The checks of the name on the administrative connection, before anything is created.
// The rules are those of the dialogs (name_rules.h), so that a name they accept is created.
void check_name(PGconn* admin, const std::string& name) {
    const QString text = QString::fromStdString(name);
    if (!has_managed_prefix(text)) {
        throw RunFailure("数据库名称必须以 zelq_ 开头");
    }
    if (!passes_character_rule(text)) {
        throw RunFailure("数据库名称只能包含字母、数字、下划线或短横线");
    }
    if (exceeds_name_limit(text)) {
        throw RunFailure(name_limit_message(text).toStdString());
    }
    // The administrative connection checks existence on the server itself; the dialogs check only
    // the list they were given.
    if (hostlink::database_exists(admin, name)) {
        throw RunFailure("数据库已存在: " + name);
    }
    if (!hostlink::database_exists(admin, TEMPLATE_DATABASE)) {
        throw RunFailure(std::string("模板数据库 '") + TEMPLATE_DATABASE + "' 不存在");
    }
}

// Validation of a package: an "error" rating is never imported, "warning" only with the
// metadata and configuration members present.
void validate_package(const std::string& file, const zelq::line_sink& sink, const import_callbacks& callbacks,
                      const zelq::CancelGroup& group) {
    const zelq::bundleload::validation_result validation =
        zelq::bundleload::validate_export_package(file, false, sink, &group);
    const std::string& status = validation.overall_status;
    const bool members_present = validation.metadata.exists && validation.config_data.exists;
    // For example, status "warning" with metadata present but no configuration member is refused.
    // A non-importable result is refused whatever its status.
    if (!validation.importable() || (status == "warning" && !members_present)) {
        throw RunFailure("导出包验证失败: 状态 " + status);
    }
    callbacks.append(QStringLiteral("导出包验证通过"));
    callbacks.append(QString::fromStdString("ZIP文件: " + file_name_part(file) +
                                            " 大小: " + zelq::floating_form(validation.file_size()) + "MB"));
}

void install_policies(const import_params& params, const std::string& name, const import_callbacks& callbacks,
                      zelq::CancelGroup& group) {
    // None of the three outcomes stops the run. A failed policy statement or connection only adds
    // a note to the log.
    const hostlink::policies_outcome outcome = hostlink::install_policies(params.login, name, &group);
    switch (outcome.result) {
    case hostlink::policies_outcome::kind::installed:
        callbacks.append(QString::fromStdString("已在数据库 '" + name + "' 上执行 install_policies()"));
        break;
    case hostlink::policies_outcome::kind::statement_failed:
        callbacks.append(QString::fromStdString(
            "注意: 在 '" + name + "' 执行 install_policies() 失败: " + zelq::single_line_text(outcome.cause)));
        break;
    case hostlink::policies_outcome::kind::connect_failed:
        callbacks.append(QString::fromStdString("警告: 无法连接到新数据库 '" + name +
                                                "' 以执行策略: " + zelq::single_line_text(outcome.cause)));
        break;
    }
}

// The import of the file into the new database; returns the result's status, error text and
// record.
struct import_outcome {
    std::string status;
    std::optional<std::string> error;
    zelq::JsonObject record;
    std::optional<std::string> stop_notice;
};

// The "complete" kind gets the full package import with a worker pool. Any other kind is imported
// as configuration only and has no stop notice.
import_outcome import_file(PGconn* target, const import_params& params, const std::string& kind,
                           const zelq::line_sink& sink, const import_callbacks& callbacks, zelq::CancelGroup& group) {
    if (kind == "complete") {
        const char* variable = std::getenv(IMPORT_WORKERS_VARIABLE);
        // An unset variable becomes nullopt, which parse_import_workers reads as "1".
        const int workers = parse_import_workers(variable != nullptr ? std::optional<std::string>(variable) : std::nullopt);
        callbacks.append(QStringLiteral("导入并行度: %1").arg(workers));
        zelq::bundleload::package_import_options options;
        options.clear_config_tables = params.clear_config;
        options.clear_tsdata = params.clear_ts;
        options.batch_size = params.batch_size;
        options.parallel_workers = workers;
        options.worker_params = zelq::with_database(params.login, params.database_name);
        options.cancel_group = &group;
        // The window offers a new database only, not another import into this one.
        options.advice = zelq::bundleload::completion_advice::recreate;
        const zelq::bundleload::complete_import_result result =
            zelq::bundleload::import_complete_zelq(target, params.zip_file, options, sink);
        return {result.status, result.error, result.to_json(), result.stop_notice};
    }
    const zelq::bundleload::config_import_result result =
        zelq::bundleload::import_config_only(target, params.zip_file, params.clear_config, sink);
    return {result.status, result.error, result.to_json(), std::nullopt};
}

}  // namespace

// Worked cases: " 4 " gives 4, and "0" is clamped up to 1. "-3", "4.5" and "abc" give 1. A number
// of too many digits for qlonglong makes toLongLong fail, and that gives the cap.
int parse_import_workers(const std::optional<std::string>& text) {
    static const QRegularExpression whole_number(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = QString::fromStdString(text.value_or("1")).trimmed();
    if (!whole_number.match(trimmed).hasMatch()) {
        return 1;
    }
    const int cap = static_cast<int>(zelq::bundleload::max_import_workers());
    if (trimmed.startsWith(QLatin1Char('-'))) {
        return 1;
    }
    bool fits = false;
    const qlonglong value = trimmed.toLongLong(&fits);
    if (!fits) {
        return cap;  // more digits than any count: as many as allowed
    }
    return static_cast<int>(std::clamp<qlonglong>(value, 1, cap));
}

// "C:\\exports\\a.zip" gives "a.zip". A path without a separator is returned whole, and one ending
// in a separator gives an empty string.
std::string file_name_part(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

void run_import(const import_params& params, const import_callbacks& callbacks, zelq::CancelGroup& group) {
    const auto stage = [&callbacks](const char* name) { callbacks.stage(QString::fromLatin1(name), std::nullopt); };
    callbacks.append(QStringLiteral("开始创建数据库并导入..."));
    const std::string& name = params.database_name;
    const std::string& file = params.zip_file;
    // The import's lines pass through the writer to append. It is flushed after the connections
    // close, so its lines come before the final stop line.
    EmitWriter writer([&callbacks](const std::string& line) { callbacks.append(QString::fromStdString(line)); });
    const zelq::line_sink sink = writer.line_sink();
    zelq::GroupConnection admin;
    zelq::GroupConnection target;
    // Records whether the database exists, which decides which stop text ends the log.
    bool created = false;
    std::optional<std::string> stop_notice;
    try {
        stage("creating_db");
        admin = zelq::open_connection(zelq::with_database(params.login, MAINTENANCE_DATABASE), group);
        check_name(admin.get(), name);
        zelq::bundleload::initialize_module();

        // Everything that can refuse the file runs before the database is created.
        const bool config_only_file = file.size() >= 5 && file.compare(file.size() - 5, 5, ".json") == 0;
        if (!config_only_file) {
            stage("validating_package");
            validate_package(file, sink, callbacks, group);
        }
        const std::string kind = zelq::bundleload::detect_import_type(file);
        // The last cancellation check before creation, so a stop that comes first leaves nothing
        // on the server.
        group.throw_if_cancelled();

        hostlink::create_database_from_template(admin.get(), name, TEMPLATE_DATABASE);
        created = true;
        install_policies(params, name, callbacks, group);
        callbacks.append(QString::fromStdString(std::string("数据库已创建(模板: ") + TEMPLATE_DATABASE + "): " + name));

        stage("connecting_new_db");
        target = zelq::open_connection(zelq::with_database(params.login, name), group);
        callbacks.append(QStringLiteral("连接新数据库成功"));
        callbacks.append(QString::fromStdString("检测导入类型: " + kind));
        group.throw_if_cancelled();

        stage("importing");
        const import_outcome outcome = import_file(target.get(), params, kind, sink, callbacks, group);
        // Kept before the status check, so a failed or stopped import with its own notice still
        // suppresses the generic stop line.
        stop_notice = outcome.stop_notice;
        if (outcome.status != "success") {
            throw RunFailure("导入失败: " + outcome.error.value_or("未知错误"));
        }
        callbacks.append(QStringLiteral("导入成功"));
        // The record travels with "completed"; the dialog ends its bar on this stage.
        callbacks.stage(QStringLiteral("completed"), outcome.record);
    } catch (const std::exception& failure) {
        callbacks.error(QString::fromStdString("导入出现错误: " + zelq::single_line_text(failure.what())));
        zelq::print_error_line("create-and-import failed: " + zelq::single_line_text(failure.what()));
    }
    // Resetting the connections closes them before "连接已关闭" is logged.
    target = {};
    admin = {};
    callbacks.append(QStringLiteral("连接已关闭"));
    writer.flush();
    // created decides whether the stop happened before or after the database was made.
    if (group.cancelled() && !stop_notice) {
        // What the stop left, unless the import's own last line said it already.
        callbacks.append(QString::fromUtf8(created ? zelq::bundleload::IMPORT_STOPPED_TEXT
                                                   : IMPORT_STOPPED_BEFORE_CREATE_TEXT));
    }
}

}  // namespace zelq::shelfview
