#include "session_twin.h"

#include "pq_statement.h"

#include <memory>

namespace zelq::bundlesave {

namespace {

// Settings the session changed itself; the role and the transaction's own ones are not copied
// (a role set with SET ROLE makes the twin unusable instead).
const char* const kSessionSettingsSql =
    "SELECT name, current_setting(name) FROM pg_catalog.pg_settings "
    "WHERE source = 'session' AND name NOT IN ('role', 'session_authorization', 'transaction_isolation', "
    "'transaction_read_only', 'transaction_deferrable') ORDER BY name";
const char* const kSameUserSql = "SELECT current_user = session_user";
const char* const kSetSql = "SELECT pg_catalog.set_config($1, $2, false)";

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

SessionTwin::SessionTwin(PGconn* caller) {
    if (caller == nullptr || PQstatus(caller) != CONNECTION_OK || PQtransactionStatus(caller) != PQTRANS_IDLE)
        return;
    try {
        if (zelq::first_value(zelq::run_statement(caller, kSameUserSql).get()) != "t")
            return;
        const zelq::PgResultPtr settings = zelq::run_statement(caller, kSessionSettingsSql);
        for (int row = 0; row < PQntuples(settings.get()); ++row)
            settings_.emplace_back(PQgetvalue(settings.get(), row, 0), PQgetvalue(settings.get(), row, 1));
    } catch (const std::exception&) {
        return;
    }
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfo(caller));
    if (!options)
        return;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        const std::string keyword = option->keyword;
        // A list of hosts names the server actually reached: the twins go there too.
        const char* reached = keyword == "host"       ? PQhost(caller)
                              : keyword == "port"     ? PQport(caller)
                              : keyword == "hostaddr" ? PQhostaddr(caller)
                                                      : nullptr;
        parameters_.emplace_back(keyword, reached != nullptr && *reached != '\0' ? reached : option->val);
    }
    client_encoding_ = pg_encoding_to_char(PQclientEncoding(caller));
    usable_ = true;
}

zelq::PgConnPtr SessionTwin::open() const {
    if (!usable_)
        return nullptr;
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : parameters_) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    zelq::PgConnPtr conn(PQconnectdbParams(keywords.data(), values.data(), 0));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        return nullptr;
    try {
        if (PQsetClientEncoding(conn.get(), client_encoding_.c_str()) != 0)
            return nullptr;
        for (const auto& [name, value] : settings_)
            zelq::run_statement(conn.get(), kSetSql, {name, value});
    } catch (const std::exception&) {
        return nullptr;
    }
    return conn;
}

}  // namespace zelq::bundlesave
