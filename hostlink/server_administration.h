#pragma once

#include "connection_params.h"
#include "pq_connect.h"

#include <libpq-fe.h>

#include <optional>
#include <string>

// Server administration shared by the database handle and the background runs: the one
// existence check, CREATE DATABASE and install_policies() runner of the tool.
namespace zelq::hostlink {

// Whether a database (template or not) of exactly that name exists; the name is bound as a
// parameter. A name longer than the server keeps matches none. Throws zelq::ServerError.
bool database_exists(PGconn* admin, const std::string& name);

// CREATE DATABASE `name` TEMPLATE `template_name`, both quoted as identifiers (the name keeps its
// letter case). Throws zelq::ServerError.
void create_database_from_template(PGconn* admin, const std::string& name, const std::string& template_name);

// What running install_policies() in a new database came to.
struct policies_outcome {
    enum class kind { installed, statement_failed, connect_failed };
    kind result = kind::installed;
    std::string cause;  // the failure's text, empty when installed
};

// Runs "SELECT install_policies();" in `database` on a connection of its own (from `login`,
// enrolled in `group` when given), closed afterwards. Never throws but CancelledError.
policies_outcome install_policies(const zelq::connection_params& login, const std::string& database,
                                  zelq::CancelGroup* group = nullptr);

}  // namespace zelq::hostlink
