/*
 * Returns the given parameters with only the database changed.
 */
#include "connection_params.h"

namespace zelq {

connection_params with_database(connection_params params, std::string database) {
    params.database = std::move(database);
    return params;
}

}  // namespace zelq
