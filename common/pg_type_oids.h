#pragma once

#include <libpq-fe.h>

// Type OIDs of the built-in PostgreSQL types this code base reads or binds (pg_type.dat).
namespace zelq::pg_oid {

inline constexpr Oid BOOL = 16;
inline constexpr Oid INT8 = 20;
inline constexpr Oid INT2 = 21;
inline constexpr Oid INT4 = 23;
inline constexpr Oid JSON = 114;
inline constexpr Oid FLOAT4 = 700;
inline constexpr Oid FLOAT8 = 701;
inline constexpr Oid DATE = 1082;
inline constexpr Oid TIME = 1083;
inline constexpr Oid TIMESTAMP = 1114;
inline constexpr Oid TIMESTAMPTZ = 1184;
inline constexpr Oid INTERVAL = 1186;
inline constexpr Oid TIMETZ = 1266;
inline constexpr Oid NUMERIC = 1700;
inline constexpr Oid JSONB = 3802;

}  // namespace zelq::pg_oid
