#pragma once

// The fixed statements of the three summary tabs. Each begins with a line break and ends with
// a line break and twelve blanks, after which a LIMIT clause may follow.
namespace zelq::sheafpanel::summary_statements {

// One row: name, size, numbers of tables, views and indexes, estimated rows (a never-analysed
// relation, whose reltuples is -1, counts 0), hypertables, chunks and compressed chunks.
inline constexpr const char* DATABASE_OVERVIEW = R"(
                SELECT
                    current_database() AS database_name,
                    pg_size_pretty(pg_database_size(current_database())) AS database_size,
                    
                    -- 基础统计
                    COUNT(*) FILTER (WHERE c.relkind = 'r') AS total_tables,
                    COUNT(*) FILTER (WHERE c.relkind = 'v') AS total_views,
                    COUNT(*) FILTER (WHERE c.relkind = 'i') AS total_indexes,
                    SUM(GREATEST(c.reltuples, 0))::bigint AS estimated_total_rows,
                    
                    -- TimescaleDB 特有信息
                    (SELECT COUNT(*) FROM timescaledb_information.hypertables) AS hypertables,
                    (SELECT COUNT(*) FROM timescaledb_information.chunks) AS total_chunks,
                    (SELECT COUNT(*) FROM timescaledb_information.chunks WHERE is_compressed) AS compressed_chunks
                    
                FROM pg_class c
                JOIN pg_namespace n ON n.oid = c.relnamespace
                WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')
            )";

// One row per user table, largest total size first.
inline constexpr const char* TABLE_SIZES = R"(
                SELECT
                  relname AS table_name,
                  pg_size_pretty(pg_total_relation_size(relid)) AS total_size,
                  pg_size_pretty(pg_relation_size(relid)) AS table_only,
                  pg_size_pretty(pg_indexes_size(relid)) AS indexes
                FROM pg_catalog.pg_statio_user_tables
                ORDER BY pg_total_relation_size(relid) DESC
            )";

// The chunks of the hypertable tsdata, newest range first.
inline constexpr const char* CHUNKS = R"(
                SELECT
                  chunk_name,
                  is_compressed,
                  range_start,
                  range_end,
                  chunk_creation_time
                FROM timescaledb_information.chunks
                WHERE hypertable_name = 'tsdata'
                ORDER BY range_start DESC
            )";

}  // namespace zelq::sheafpanel::summary_statements
