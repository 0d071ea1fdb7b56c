/*
 * Maps a result column's type OID to a type name. The fixed table of common built-in OIDs is tried
 * first. Next comes a pg_type lookup over the given connection, and last a generated
 * "unknown(<oid>)" name.
 */
#include "postgresql_type_mapper.h"

#include "pq_statement.h"

namespace zelq::hostlink {

const std::map<Oid, std::string> PostgreSQLTypeMapper::TYPE_MAP = {
    {16, "boolean"},  {17, "bytea"},       {20, "bigint"},        {21, "smallint"},  {23, "integer"},
    {25, "text"},     {114, "json"},       {650, "cidr"},         {700, "real"},     {701, "double precision"},
    {829, "macaddr"}, {869, "inet"},       {1042, "char"},        {1043, "varchar"}, {1082, "date"},
    {1083, "time"},   {1114, "timestamp"}, {1184, "timestamptz"}, {1266, "timetz"},  {1700, "numeric"},
    {2950, "uuid"},   {3343, "ltree"},     {3802, "jsonb"},
};

std::string PostgreSQLTypeMapper::get_type_name(Oid type_code, PGconn* connection) {
    const auto known = TYPE_MAP.find(type_code);
    if (known != TYPE_MAP.end()) {
        return known->second;
    }
    // The OID is sent as a text parameter for $1, not spliced into the SQL.
    const std::string oid_text = std::to_string(type_code);
    if (connection != nullptr) {
        // A ServerError from the lookup, no matching row or a NULL typname all lead to the
        // generated name below.
        try {
            PgResultPtr result = run_statement(connection, "SELECT typname FROM pg_type WHERE oid = $1", {oid_text});
            if (PQntuples(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0)) {
                return PQgetvalue(result.get(), 0, 0);
            }
        } catch (const ServerError&) {
            // An unknown type is named by its number.
        }
    }
    return "unknown(" + oid_text + ")";
}

}  // namespace zelq::hostlink
