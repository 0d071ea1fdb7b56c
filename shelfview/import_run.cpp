#include "import_run.h"

#include "config_import.h"
#include "conninfo.h"
#include "emit_writer.h"
#include "module_load.h"
#include "name_rules.h"
#include "npz_import_loop.h"
#include "package_import.h"
#include "package_validation.h"
#include "pq_statement.h"
#include "run_connection.h"
#include "shelfview_texts.h"
#include "text_forms.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace zelq::shelfview {

namespace {

constexpr const char* kDatabaseExistsQuery = "SELECT 1 FROM pg_database WHERE datname=$1";

class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool database_exists(PGconn* conn, const std::string& name) {
    return PQntuples(run_statement(conn, kDatabaseExistsQuery, {name}).get()) > 0;
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

server_login login_of(const import_params& params) {
    return server_login{params.host, params.port, params.user, params.password};
}

// The checks of the name on the administrative connection, before anything is created.
void check_name(PGconn* admin, const std::string& name) {
    if (!QString::fromStdString(name).toLower().startsWith(QLatin1String("zelq_"))) {
        throw RunFailure("数据库名称必须以 zelq_ 开头");
    }
    if (!is_plain_name(name)) {
        throw RunFailure("数据库名称只能包含字母、数字、下划线或短横线");
    }
    if (exceeds_name_limit(QString::fromStdString(name))) {
        throw RunFailure(name_limit_message(QString::fromStdString(name)).toStdString());
    }
    if (database_exists(admin, name)) {
        throw RunFailure("数据库已存在: " + name);
    }
    if (!database_exists(admin, TEMPLATE_DATABASE)) {
        throw RunFailure(std::string("模板数据库 '") + TEMPLATE_DATABASE + "' 不存在");
    }
}

// Validation of a package: an "error" rating is never imported, "warning" only with the
// metadata and configuration members present.
void validate_package(const std::string& file, const zelq::line_sink& sink, const import_callbacks& callbacks) {
    const zelq::bundleload::validation_result validation = zelq::bundleload::validate_export_package(file, false, sink);
    const std::string& status = validation.overall_status;
    const bool members_present = validation.metadata.exists && validation.config_data.exists;
    if (!validation.importable() || (status == "warning" && !members_present)) {
        throw RunFailure("导出包验证失败: 状态 " + status);
    }
    callbacks.append(QStringLiteral("导出包验证通过"));
    callbacks.append(QString::fromStdString("ZIP文件: " + file_name_part(file) +
                                            " 大小: " + zelq::floating_form(validation.file_size()) + "MB"));
}

void install_policies(const import_params& params, const std::string& name, const import_callbacks& callbacks,
                      RunControl& control) {
    PgConnPtr conn;
    try {
        conn = open_run_connection(login_of(params), name);
    } catch (const std::exception& failure) {
        callbacks.append(
            QString::fromStdString("警告: 无法连接到新数据库 '" + name + "' 以执行策略: " + failure.what()));
        return;
    }
    WatchedConnection watched(control, conn.get());
    try {
        run_statement(conn.get(), "SELECT install_policies();");
        callbacks.append(QString::fromStdString("已在数据库 '" + name + "' 上执行 install_policies()"));
    } catch (const std::exception& failure) {
        callbacks.append(
            QString::fromStdString("注意: 在 '" + name + "' 执行 install_policies() 失败: " + failure.what()));
    }
}

// The import of the file into the new database; returns the result's status, error text and
// record.
struct import_outcome {
    std::string status;
    std::optional<std::string> error;
    zelq::JsonObject record;
};

import_outcome import_file(PGconn* target, const import_params& params, const std::string& kind,
                           const zelq::line_sink& sink, const import_callbacks& callbacks) {
    if (kind == "complete") {
        const std::optional<std::string> dsn = worker_connection_string(params);
        const char* variable = std::getenv(IMPORT_WORKERS_VARIABLE);
        const int workers =
            dsn ? parse_import_workers(variable != nullptr ? std::optional<std::string>(variable) : std::nullopt) : 1;
        callbacks.append(QStringLiteral("导入并行度: %1").arg(workers));
        const zelq::bundleload::complete_import_result result = zelq::bundleload::import_complete_zelq(
            target, params.zip_file, params.clear_config, params.clear_ts, params.batch_size, true, workers, dsn, sink);
        return {result.status, result.error, result.to_json()};
    }
    const zelq::bundleload::config_import_result result =
        zelq::bundleload::import_config_only(target, params.zip_file, params.clear_config, sink);
    return {result.status, result.error, result.to_json()};
}

}  // namespace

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

std::string worker_connection_string(const import_params& params) {
    return zelq::build_conninfo({{"host", params.host},
                                 {"port", std::to_string(params.port)},
                                 {"user", params.user},
                                 {"password", params.password},
                                 {"dbname", params.database_name}});
}

std::string file_name_part(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

void run_import(const import_params& params, const import_callbacks& callbacks, RunControl& control) {
    const auto stage = [&callbacks](const char* name) { callbacks.stage(QString::fromLatin1(name), std::nullopt); };
    callbacks.append(QStringLiteral("开始创建数据库并导入..."));
    const std::string& name = params.database_name;
    const std::string& file = params.zip_file;
    EmitWriter writer([&callbacks](const std::string& line) { callbacks.append(QString::fromStdString(line)); });
    const zelq::line_sink sink = writer.line_sink();
    PgConnPtr admin;
    PgConnPtr target;
    try {
        stage("creating_db");
        admin = open_run_connection(login_of(params), MAINTENANCE_DATABASE);
        WatchedConnection watched_admin(control, admin.get());
        check_name(admin.get(), name);
        zelq::bundleload::initialize_module();

        // Everything that can refuse the file runs before the database is created.
        const bool config_only_file = file.size() >= 5 && file.compare(file.size() - 5, 5, ".json") == 0;
        if (!config_only_file) {
            stage("validating_package");
            validate_package(file, sink, callbacks);
        }
        const std::string kind = zelq::bundleload::detect_import_type(file);
        control.check();

        run_statement(admin.get(), "CREATE DATABASE " + zelq::quote_identifier(name) + " TEMPLATE " +
                                       zelq::quote_identifier(TEMPLATE_DATABASE));
        install_policies(params, name, callbacks, control);
        callbacks.append(QString::fromStdString(std::string("数据库已创建(模板: ") + TEMPLATE_DATABASE + "): " + name));

        stage("connecting_new_db");
        target = open_run_connection(login_of(params), name);
        WatchedConnection watched_target(control, target.get());
        callbacks.append(QStringLiteral("连接新数据库成功"));
        callbacks.append(QString::fromStdString("检测导入类型: " + kind));
        control.check();

        stage("importing");
        const import_outcome outcome = import_file(target.get(), params, kind, sink, callbacks);
        if (outcome.status != "success") {
            throw RunFailure("导入失败: " + outcome.error.value_or("未知错误"));
        }
        callbacks.append(QStringLiteral("导入成功"));
        callbacks.stage(QStringLiteral("completed"), outcome.record);
    } catch (const std::exception& failure) {
        callbacks.error(QString::fromStdString(std::string("导入出现错误: ") + failure.what()));
        std::cerr << "create-and-import failed: " << failure.what() << std::endl;
    }
    close_run_connection(target);
    close_run_connection(admin);
    callbacks.append(QStringLiteral("连接已关闭"));
    writer.flush();
}

}  // namespace zelq::shelfview
