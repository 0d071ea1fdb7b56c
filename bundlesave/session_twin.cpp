#include "session_twin.h"

#include "pq_statement.h"

#include <memory>
#include <string>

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
    // The host and port it reached, when it was given a list: the twins go there too.
    parameters_ = zelq::params_of(caller);
    client_encoding_ = pg_encoding_to_char(PQclientEncoding(caller));
    usable_ = true;
}

std::shared_ptr<PGconn> SessionTwin::open(zelq::CancelGroup* group) const {
    if (!usable_)
        return nullptr;
    std::shared_ptr<zelq::GroupConnection> opened;
    try {
        opened = std::make_shared<zelq::GroupConnection>(zelq::open_connection(parameters_, group));
        if (PQsetClientEncoding(opened->get(), client_encoding_.c_str()) != 0)
            return nullptr;
        for (const auto& [name, value] : settings_)
            zelq::run_statement(opened->get(), kSetSql, {name, value});
    } catch (const std::exception&) {
        return nullptr;
    }
    // Shares the owner of the connection and its membership, which leaves the group first.
    return std::shared_ptr<PGconn>(opened, opened->get());
}

}  // namespace zelq::bundlesave
