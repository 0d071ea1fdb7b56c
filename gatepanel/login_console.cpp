/*
 * Turns a connection record into one dictionary-style console line. Text fields are put in single
 * quotes, and the password is replaced by the fixed mask.
 */
#include "login_console.h"

#include "login_texts.h"

namespace zelq::gatepanel {

std::string masked_record_text(const zelq::connection_params& params) {
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    return "{'host': " + quoted(params.host) + ", 'port': " + std::to_string(params.port) +
           ", 'user': " + quoted(params.user) + ", 'password': " + quoted(login_texts::PASSWORD_MASK) +
           ", 'database': " + quoted(params.database) + "}";
}

}  // namespace zelq::gatepanel
