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
// The same for a caller that can only create a database and import into it.
inline constexpr const char INCOMPLETE_IMPORT_RECREATE_LINE[] =
    "⚠ 数据库中的数据不完整（导入未完成）：请删除该数据库后重新创建并导入";

// What the last line of an unfinished import tells the user to do.
enum class completion_advice {
    import_again_or_recreate,  // import the package into the same database again, or start anew
    recreate,                  // delete the database, create it and import again
};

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
    // recreate: INCOMPLETE_IMPORT_RECREATE_LINE and IMPORT_STOPPED_INCOMPLETE_RECREATE_TEXT in
    // place of INCOMPLETE_IMPORT_LINE and IMPORT_STOPPED_INCOMPLETE_TEXT.
    completion_advice advice = completion_advice::import_again_or_recreate;
};

// Imports the package at `export_file` into the database behind `conn` (autocommit, owned by
// the caller). Throws FileNotFoundError ("导出文件不存在: <path>") when nothing exists there,
// and ImportError when the temporary directory cannot be made; every later failure ends in
// `status` "error". Also "error": a package without configuration JSON, an NPZ file that
// failed (named in `error`, after the others were imported), and a key or index of tsdata
// that could not be rebuilt. The temporary directory is gone on every path. A key or index of
// tsdata that an interrupted import left missing is rebuilt before anything else touches the
// database; when the connection is lost on the way, nothing more is tried on it and the last
// line is INCOMPLETE_IMPORT_LINE (see `advice`).
//
// Once the cancel group is cancelled the import stops at its next file, batch or step with
// status "error" ("导入过程中发生错误: 操作已取消"); tsdata's key and indexes are brought back on a
// connection outside the group, and `stop_notice` holds the line that says what the stop left
// (IMPORT_STOPPED_TEXT, or IMPORT_STOPPED_INCOMPLETE_TEXT when the key could not come back; see
// `advice`).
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
