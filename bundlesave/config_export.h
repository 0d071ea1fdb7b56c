#pragma once

#include "export_records.h"
#include "line_sink.h"

#include <libpq-fe.h>

#include <optional>
#include <string>

// The four configuration tables of a managed database as one JSON document.
namespace zelq::bundlesave {

// Reads table `table_name` of schema public whole (ordered ascending by `order_column` when
// it is given and not empty). On failure prints "✗ <table> 表导出失败: <cause>" and returns
// nothing.
std::optional<table_data> export_table_data(PGconn* conn, const std::string& table_name,
                                            const std::optional<std::string>& order_column = {},
                                            const zelq::line_sink& out = {});

// Writes the configuration document of the connection's database into `output_dir` (created
// when missing; a failure to create it is thrown) and returns the result record. Progress
// lines go to `out` (standard output when empty).
config_export_result export_zelq_config(PGconn* conn, const std::string& output_dir = "exports",
                                        const zelq::line_sink& out = {});

// The line separator of text files on this platform.
const char* text_line_separator();

}  // namespace zelq::bundlesave
