#include "tag_connection.h"

#include "pagegrid_texts.h"
#include "tag_statements.h"

#include <iostream>

namespace zelq::labelgrid {

chosen_connection choose_connection(const connection_source& source) {
    if (source.shared_connection && source.shared_connection->is_connected()) {
        return {source.shared_connection, false};
    }
    if (!source.params) {
        return {};
    }
    auto temporary = std::make_shared<hostlink::PostgreSQLConnection>(*source.params);
    temporary->connect();
    return {std::move(temporary), true};
}

namespace detail {

void throw_no_connection() {
    throw LabelgridError(pagegrid::texts::NO_CONNECTION);
}

void print_operation_failure(const char* message) {
    std::cout << pagegrid::texts::OPERATION_FAILED_LINE << message << std::endl;
}

}  // namespace detail

}  // namespace zelq::labelgrid
