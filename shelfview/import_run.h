#pragma once

#include "background_runs.h"
#include "json_value.h"
#include "server_login.h"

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
    std::string host = "localhost";
    int port = 22400;
    std::string user = "postgres";
    std::string password;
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

// The libpq connection string of the new database for the import's pool. It holds the
// password: never log or show it.
std::string worker_connection_string(const import_params& params);

// The file name part of a path (after the last "/" or "\").
std::string file_name_part(const std::string& path);

// The worker. Never throws.
void run_import(const import_params& params, const import_callbacks& callbacks, RunControl& control);

}  // namespace zelq::shelfview
