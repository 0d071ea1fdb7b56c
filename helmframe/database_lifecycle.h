#pragma once

#include "postgresql_connection.h"

#include <string>

// The server-side rules of deleting and resetting a managed database, on an administrative
// handle connected to "postgres". Names are bound as parameters in the lookups and quoted as
// identifiers in the statements (hostlink). Any thread; one handle is used by one caller at a time.
namespace zelq::helmframe {

inline constexpr const char* TEMPLATE_DATABASE = "zelq_template";

// Refuses a reset before anything is dropped when the database could not be made again: the
// template must exist and no session may be connected to it (the server copies a template only
// while nobody else uses it). Throws DatabaseError with the reason.
void require_template_ready(hostlink::PostgreSQLConnection& admin,
                            const std::string& template_name = TEMPLATE_DATABASE);

// Drops `database_name` (ending its sessions, also one that connects again meanwhile); for a
// reset, checks the template first and then creates the database again from it. Throws the
// failure of the step that failed; returns normally only when everything was done. `dropped` is
// set as soon as the database is gone (also when the re-creation then fails).
void drop_or_reset_database(hostlink::PostgreSQLConnection& admin, const std::string& database_name, bool is_reset,
                            bool& dropped, const std::string& template_name = TEMPLATE_DATABASE);

}  // namespace zelq::helmframe
