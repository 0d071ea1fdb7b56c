#pragma once

#include "connection_params.h"
#include "json_value.h"
#include "pq_connect.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

// The create-and-import run: a new managed database made from the template and filled from a
// package or a configuration-only JSON file on a background thread. QtCore only; the callbacks
// run on the run's thread (and the import's pool threads for lines).
namespace zelq::shelfview {

// The record of the create-and-import dialog.
struct import_params {
    std::string database_name;
    std::string zip_file;  // also the path of a configuration-only JSON file
    bool clear_config = false;
    bool clear_ts = false;
    int batch_size = 50000;
    // host, port, user and password of the run's connections; its database is not used (the
    // run connects to "postgres" and to the new database). The password: never log or show it.
    zelq::connection_params login;
};

struct import_callbacks {
    std::function<void(const QString&)> append;
    std::function<void(const QString&)> error;
    // A stage name; "completed" carries the import's result record.
    std::function<void(const QString&, const std::optional<zelq::JsonObject>&)> stage;
};

inline constexpr const char* IMPORT_WORKERS_VARIABLE = "ZELQ_IMPORT_WORKERS";

// The worker count from the variable's text (none: "1"): a whole decimal number, blanks
// around it ignored, raised to 1 and capped as the import caps its pool; anything else is 1.
int parse_import_workers(const std::optional<std::string>& text);

// The file name part of a path (after the last "/" or "\").
std::string file_name_part(const std::string& path);

// The run; blocks until done. Every connection it opens (administration, target, policies and
// the import's pool) enrols in `group`. Never throws. After group.cancel() or sever() it returns
// promptly: nothing is created when the stop came first; a stopped import leaves tsdata with its
// key and indexes and its last line says so, or that the database is incomplete and how to
// finish it (bundleload's IMPORT_STOPPED_TEXT / IMPORT_STOPPED_INCOMPLETE_RECREATE_TEXT); a run
// stopped outside the package import ends its log with IMPORT_STOPPED_BEFORE_CREATE_TEXT or
// IMPORT_STOPPED_TEXT after "连接已关闭". An import that lost its server ends with
// INCOMPLETE_IMPORT_RECREATE_LINE: the window offers a new database, not another import into this one.
void run_import(const import_params& params, const import_callbacks& callbacks, zelq::CancelGroup& group);

}  // namespace zelq::shelfview
