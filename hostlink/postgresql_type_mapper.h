#pragma once

#include <libpq-fe.h>

#include <map>
#include <string>

namespace zelq::hostlink {

// Names the type of a result column from its type OID.
class PostgreSQLTypeMapper {
public:
    PostgreSQLTypeMapper() = delete;

    // The 23 types named without asking the server.
    static const std::map<Oid, std::string> TYPE_MAP;

    // TYPE_MAP's name; else the catalog's typname, looked up on `connection` when one is given
    // (the caller has exclusive use of it); else "unknown(<oid>)". Never fails.
    static std::string get_type_name(Oid type_code, PGconn* connection = nullptr);
};

}  // namespace zelq::hostlink
