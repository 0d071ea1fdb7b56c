/*
 * Drops a database and, for a reset, creates it again from a template. The template is checked
 * first, so a reset that could not be completed is refused before anything is dropped.
 */
#include "database_lifecycle.h"

#include "helmframe_texts.h"

namespace zelq::helmframe {

void require_template_ready(hostlink::PostgreSQLConnection& admin, const std::string& template_name) {
    if (!admin.has_database(template_name)) {
        throw hostlink::DatabaseError(std::string(texts::RESET_REFUSED) + "模板数据库 '" + template_name + "' 不存在");
    }
    // Any session on the template, even one, refuses the reset, and the count is given in the
    // message.
    const std::size_t sessions = admin.get_database_connections(template_name).size();
    if (sessions > 0) {
        throw hostlink::DatabaseError(std::string(texts::RESET_REFUSED) + "模板数据库 '" + template_name + "' 正被 " +
                                      std::to_string(sessions) + " 个会话使用，无法从模板重新创建");
    }
}

void drop_or_reset_database(hostlink::PostgreSQLConnection& admin, const std::string& database_name, bool is_reset,
                            bool& dropped, const std::string& template_name) {
    // dropped starts false and turns true only after drop_database returns, so a caller sees true
    // when create_database then throws.
    dropped = false;
    if (is_reset) {
        require_template_ready(admin, template_name);
    }
    admin.drop_database(database_name);
    dropped = true;
    if (is_reset) {
        admin.create_database(database_name, template_name);
    }
}

}  // namespace zelq::helmframe
