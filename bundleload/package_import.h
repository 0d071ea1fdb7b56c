#pragma once

#include "import_records.h"
#include "connection_params.h"
#include "line_sink.h"
#include "pq_connect.h"

#include <libpq-fe.h>

#include <optional>
#include <string>

// The package import: extraction into a private temporary directory, configuration tables,
// then the time series.
namespace zelq::bundleload {

// The last line of an import that stopped before its end (the connection was lost, or the run
// was stopped): the database holds part of the package, and how to complete it.
inline constexpr const char INCOMPLETE_IMPORT_LINE[] =
    "⚠ 数据库中的数据不完整（导入未完成）：请再次导入同一导出包以补全，或删除该数据库后重新创建并导入";

struct package_import_options {
    bool clear_config_tables = false;
    bool clear_tsdata = false;
    int batch_size = 50000;
    bool manage_indexes = true;
    int parallel_workers = 1;
    // The login of the target database for the pool's own connections. It holds a password:
    // it is never printed, logged or put in a result.
    std::optional<zelq::connection_params> worker_params;
    // The run's cancel group: the pool's connections enrol in it (the caller enrols `conn`).
    zelq::CancelGroup* cancel_group = nullptr;
};

// Imports the package at `export_file` into the database behind `conn` (autocommit, owned by
// the caller). Throws FileNotFoundError ("导出文件不存在: <path>") when nothing exists there,
// and ImportError when the temporary directory cannot be made; every later failure ends in
// `status` "error". Also "error": a package without configuration JSON, an NPZ file that
// failed (named in `error`, after the others were imported), and a key or index of tsdata
// that could not be rebuilt. The temporary directory is gone on every path. A key or index of
// tsdata that an interrupted import left missing is rebuilt before anything else touches the
// database; when the connection is lost on the way, the last line is INCOMPLETE_IMPORT_LINE.
//
// Once the cancel group is cancelled the import stops at its next file, batch or step with
// status "error" ("导入过程中发生错误: 操作已取消"); tsdata's key and indexes are brought back on a
// connection outside the group, and `stop_notice` holds the line that says what the stop left
// (IMPORT_STOPPED_TEXT, or IMPORT_STOPPED_INCOMPLETE_TEXT when the key could not come back).
complete_import_result import_complete_zelq(PGconn* conn, const std::string& export_file,
                                            const package_import_options& options,
                                            const zelq::line_sink& line_sink = {});

complete_import_result import_complete_zelq(PGconn* conn, const std::string& export_file,
                                            bool clear_config_tables = false, bool clear_tsdata = false,
                                            int batch_size = 50000, bool manage_indexes = true,
                                            int parallel_workers = 1,
                                            const std::optional<zelq::connection_params>& worker_params = std::nullopt,
                                            const zelq::line_sink& line_sink = {},
                                            zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundleload
