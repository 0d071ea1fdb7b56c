#pragma once

#include "chunk_list.h"
#include "export_records.h"
#include "line_sink.h"
#include "pq_connect.h"
#include "text_forms.h"

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>

namespace zelq::bundlesave {

// Receives each progress stage on the exporting thread; whatever it throws is ignored, except
// zelq::CancelledError, which stops the export as a cancelled group does.
using progress_callback = std::function<void(const export_progress_info&)>;

// Writes the configuration tables and the samples of every chunk overlapping [start, end)
// into the package `output_dir`/`export_name`.zip and returns the result record.
//
// Thrown, before anything is written: an `export_name` that could name a path outside
// `output_dir` (ExportError), an `output_dir` that cannot be created
// (std::filesystem::filesystem_error), ModuleError before initialize_module(). Every later
// failure ends in a record with status "error" and its message; the package is written under a
// temporary name in `output_dir` and takes its final name only when complete, so a failed run
// leaves no package and an existing one of the same name untouched.
export_result export_zelq_optimized(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                    const std::string& output_dir = "zelq_complete_exports",
                                    const std::optional<std::string>& export_name = std::nullopt,
                                    const progress_callback& progress = {}, const zelq::line_sink& out = {});

// Connections that read chunks by default: the caller's and three more.
constexpr int kDefaultReaderConnections = 4;

// The same with `reader_connections` connections reading chunks ahead of their writing: the
// caller's and up to reader_connections - 1 more opened with its parameters and session
// settings (fewer when they cannot be opened; none when the caller's session has an open
// transaction or a role set). The package, the lines, the stages and the result are those of a
// run that reads everything on the caller's connection; memory is bounded by two chunks per
// reader (one read, one packed into its member on a thread of the reader's) plus the one being
// written, the sample arrays being reused from chunk to chunk (each keeps the room of the
// largest chunk it held until the export ends). The samples are read unsorted and put in order on the client (equal
// time stamps by tag id, then value), so that the order does not depend on how the server read them.
//
// The extra readers are enrolled in `cancel_group` when one is given (the caller enrols `conn`
// itself). Once the group is cancelled the export stops at its next chunk or statement, removes
// its temporary package and returns status "error" with "导出过程中发生错误: 操作已取消".
export_result export_zelq_optimized(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                    const std::string& output_dir, const std::optional<std::string>& export_name,
                                    const progress_callback& progress, const zelq::line_sink& out,
                                    int reader_connections, zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundlesave
