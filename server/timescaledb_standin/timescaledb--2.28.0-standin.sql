-- TimescaleDB stand-in for the ZELQ test and dev server.
--
-- Plain SQL and PL/pgSQL: the information views, hypertable and chunk bookkeeping, chunk
-- compression marks, policy jobs (recorded, never run) and continuous aggregates that are
-- materialised on refresh. Names, column names, parameter names and error texts follow
-- TimescaleDB 2.x; the bookkeeping itself lives in schema _timescaledb_standin.
-- Catalog rows hold names and ids only, so a database copied with CREATE DATABASE ... TEMPLATE
-- keeps working.

\echo Use "CREATE EXTENSION timescaledb" to load this file. \quit

CREATE SCHEMA _timescaledb_standin;
CREATE SCHEMA _timescaledb_internal;
CREATE SCHEMA timescaledb_information;

-- ---------------------------------------------------------------------------------------------
-- Bookkeeping
-- ---------------------------------------------------------------------------------------------

CREATE TABLE _timescaledb_standin.hypertable (
    id                  serial PRIMARY KEY,
    schema_name         name NOT NULL,
    table_name          name NOT NULL,
    time_column         name NOT NULL,
    chunk_interval      interval NOT NULL,
    compression_enabled boolean NOT NULL DEFAULT false,
    compress_segmentby  text,
    compress_orderby    text,
    UNIQUE (schema_name, table_name)
);

CREATE SEQUENCE _timescaledb_standin.chunk_id_seq;

CREATE TABLE _timescaledb_standin.chunk (
    id            integer PRIMARY KEY,
    hypertable_id integer NOT NULL REFERENCES _timescaledb_standin.hypertable (id) ON DELETE CASCADE,
    schema_name   name NOT NULL,
    table_name    name NOT NULL,
    range_start   timestamptz NOT NULL,
    range_end     timestamptz NOT NULL,
    is_compressed boolean NOT NULL DEFAULT false,
    creation_time timestamptz NOT NULL DEFAULT now(),
    UNIQUE (hypertable_id, range_start),
    UNIQUE (schema_name, table_name)
);

CREATE TABLE _timescaledb_standin.continuous_agg (
    mat_hypertable_id integer PRIMARY KEY REFERENCES _timescaledb_standin.hypertable (id) ON DELETE CASCADE,
    raw_hypertable_id integer NOT NULL REFERENCES _timescaledb_standin.hypertable (id) ON DELETE CASCADE,
    user_view_schema  name NOT NULL,
    user_view_name    name NOT NULL,
    bucket_width      interval NOT NULL,
    materialized_only boolean NOT NULL DEFAULT true,
    -- The aggregate's SELECT; $1 and $2 (timestamptz) bound the raw time column, [$1, $2).
    refresh_query     text NOT NULL,
    UNIQUE (user_view_schema, user_view_name)
);

CREATE SEQUENCE _timescaledb_standin.job_id_seq START 1000;

CREATE TABLE _timescaledb_standin.job (
    id                integer PRIMARY KEY DEFAULT nextval('_timescaledb_standin.job_id_seq'),
    application_name  name NOT NULL,
    schedule_interval interval NOT NULL,
    max_runtime       interval NOT NULL,
    max_retries       integer NOT NULL,
    retry_period      interval NOT NULL,
    proc_schema       name NOT NULL DEFAULT '_timescaledb_functions',
    proc_name         name NOT NULL,
    owner             name NOT NULL DEFAULT current_user,
    scheduled         boolean NOT NULL DEFAULT true,
    fixed_schedule    boolean NOT NULL DEFAULT true,
    initial_start     timestamptz,
    hypertable_id     integer REFERENCES _timescaledb_standin.hypertable (id) ON DELETE CASCADE,
    config            jsonb,
    check_schema      name DEFAULT '_timescaledb_functions',
    check_name        name,
    created_at        timestamptz NOT NULL DEFAULT now()
);

-- One row per successful refresh_continuous_aggregate call, for tests to inspect.
CREATE TABLE _timescaledb_standin.refresh_log (
    id                   bigserial PRIMARY KEY,
    view_schema          name NOT NULL,
    continuous_aggregate name NOT NULL,
    window_start         timestamptz,
    window_end           timestamptz,
    refreshed_start      timestamptz NOT NULL,
    refreshed_end        timestamptz NOT NULL,
    buckets_per_batch    integer,
    called_at            timestamptz NOT NULL DEFAULT clock_timestamp()
);

SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.hypertable', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.hypertable_id_seq', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.chunk', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.chunk_id_seq', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.continuous_agg', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.job', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.job_id_seq', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.refresh_log', '');
SELECT pg_catalog.pg_extension_config_dump('_timescaledb_standin.refresh_log_id_seq', '');

-- ---------------------------------------------------------------------------------------------
-- Information views
-- ---------------------------------------------------------------------------------------------

-- Hypertables whose table still exists (materialisation tables of aggregates are not listed).
CREATE VIEW _timescaledb_standin.live_hypertable AS
SELECT ht.*, c.oid AS relid, c.relowner
FROM _timescaledb_standin.hypertable ht
JOIN pg_catalog.pg_namespace n ON n.nspname = ht.schema_name
JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = ht.table_name AND c.relkind = 'r';

CREATE VIEW timescaledb_information.hypertables AS
SELECT ht.schema_name AS hypertable_schema,
       ht.table_name AS hypertable_name,
       pg_catalog.pg_get_userbyid(ht.relowner) AS owner,
       1::smallint AS num_dimensions,
       (SELECT count(*) FROM _timescaledb_standin.chunk ch WHERE ch.hypertable_id = ht.id) AS num_chunks,
       ht.compression_enabled,
       NULL::name[] AS tablespaces,
       ht.time_column AS primary_dimension,
       'timestamp with time zone'::regtype AS primary_dimension_type
FROM _timescaledb_standin.live_hypertable ht
WHERE NOT EXISTS (SELECT 1 FROM _timescaledb_standin.continuous_agg ca WHERE ca.mat_hypertable_id = ht.id);

CREATE VIEW timescaledb_information.chunks AS
SELECT ht.schema_name AS hypertable_schema,
       ht.table_name AS hypertable_name,
       ch.schema_name AS chunk_schema,
       ch.table_name AS chunk_name,
       ht.time_column AS primary_dimension,
       'timestamp with time zone'::regtype AS primary_dimension_type,
       ch.range_start,
       ch.range_end,
       NULL::bigint AS range_start_integer,
       NULL::bigint AS range_end_integer,
       ch.is_compressed,
       NULL::name AS chunk_tablespace,
       ch.creation_time AS chunk_creation_time
FROM _timescaledb_standin.chunk ch
JOIN _timescaledb_standin.live_hypertable ht ON ht.id = ch.hypertable_id;

CREATE VIEW timescaledb_information.continuous_aggregates AS
SELECT raw.schema_name AS hypertable_schema,
       raw.table_name AS hypertable_name,
       ca.user_view_schema AS view_schema,
       ca.user_view_name AS view_name,
       pg_catalog.pg_get_userbyid(v.relowner) AS view_owner,
       ca.materialized_only,
       mat.compression_enabled,
       mat.schema_name AS materialization_hypertable_schema,
       mat.table_name AS materialization_hypertable_name,
       pg_catalog.pg_get_viewdef(v.oid) AS view_definition,
       true AS finalized
FROM _timescaledb_standin.continuous_agg ca
JOIN _timescaledb_standin.hypertable raw ON raw.id = ca.raw_hypertable_id
JOIN _timescaledb_standin.hypertable mat ON mat.id = ca.mat_hypertable_id
JOIN pg_catalog.pg_namespace n ON n.nspname = ca.user_view_schema
JOIN pg_catalog.pg_class v ON v.relnamespace = n.oid AND v.relname = ca.user_view_name AND v.relkind = 'v';

-- An aggregate's jobs name the aggregate's view, as TimescaleDB does.
CREATE VIEW timescaledb_information.jobs AS
SELECT j.id AS job_id,
       j.application_name,
       j.schedule_interval,
       j.max_runtime,
       j.max_retries,
       j.retry_period,
       j.proc_schema,
       j.proc_name,
       j.owner,
       j.scheduled,
       j.fixed_schedule,
       j.config,
       j.created_at + j.schedule_interval AS next_start,
       j.initial_start,
       COALESCE(ca.user_view_schema, ht.schema_name) AS hypertable_schema,
       COALESCE(ca.user_view_name, ht.table_name) AS hypertable_name,
       j.check_schema,
       j.check_name
FROM _timescaledb_standin.job j
LEFT JOIN _timescaledb_standin.hypertable ht ON ht.id = j.hypertable_id
LEFT JOIN _timescaledb_standin.continuous_agg ca ON ca.mat_hypertable_id = j.hypertable_id;

-- ---------------------------------------------------------------------------------------------
-- Internal helpers
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION _timescaledb_standin.relation_name(rel regclass, OUT schema_name name, OUT table_name name)
LANGUAGE sql STABLE STRICT AS $$
    SELECT n.nspname, c.relname
    FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    WHERE c.oid = rel
$$;

-- The hypertable behind a policy target: the hypertable itself, or the materialisation table
-- of a continuous aggregate given by its view.
CREATE FUNCTION _timescaledb_standin.policy_target(
    rel regclass,
    OUT hypertable_id integer,
    OUT is_cagg boolean,
    OUT relname name,
    OUT compression_enabled boolean,
    OUT chunk_interval interval,
    OUT bucket_width interval)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    rel_schema name;
BEGIN
    SELECT r.schema_name, r.table_name INTO rel_schema, relname FROM _timescaledb_standin.relation_name(rel) r;
    SELECT ht.id, false, ht.compression_enabled, ht.chunk_interval, NULL::interval
      INTO hypertable_id, is_cagg, compression_enabled, chunk_interval, bucket_width
      FROM _timescaledb_standin.hypertable ht
     WHERE ht.schema_name = rel_schema AND ht.table_name = relname;
    IF FOUND THEN
        RETURN;
    END IF;
    SELECT mat.id, true, mat.compression_enabled, mat.chunk_interval, ca.bucket_width
      INTO hypertable_id, is_cagg, compression_enabled, chunk_interval, bucket_width
      FROM _timescaledb_standin.continuous_agg ca
      JOIN _timescaledb_standin.hypertable mat ON mat.id = ca.mat_hypertable_id
     WHERE ca.user_view_schema = rel_schema AND ca.user_view_name = relname;
    IF FOUND THEN
        RETURN;
    END IF;
    RAISE EXCEPTION '"%" is not a hypertable or a continuous aggregate', relname
        USING ERRCODE = 'TS001',
              HINT = 'The operation is only possible on a hypertable or continuous aggregate.';
END
$$;

-- Chunk bookkeeping on INSERT and COPY. A transition table would copy every new row once more
-- (that alone costs a large COPY a third more time), so two statement-level triggers find the
-- statement's rows by position instead. The BEFORE trigger notes the table's length in blocks,
-- the backend's count of inserted rows and how many rows of this transaction the last block
-- already holds; the AFTER trigger reads the blocks from the last one on and, when it has not
-- met all of the statement's rows there (rows put into free space further up, or rows of a
-- subtransaction), widens the range block-wise towards the start of the table.
CREATE FUNCTION _timescaledb_standin.note_insert_start() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    blocks bigint := pg_catalog.pg_relation_size(TG_RELID) / pg_catalog.current_setting('block_size')::bigint;
    my_xid xid8 := pg_catalog.pg_current_xact_id_if_assigned();
    mine_in_last_block bigint := 0;
BEGIN
    IF blocks > 0 AND my_xid IS NOT NULL THEN
        EXECUTE pg_catalog.format('SELECT count(*) FROM %s WHERE ctid >= $1 AND ctid < $2'
                                  ' AND xmin::text = ($3 %% 4294967296)::text', TG_RELID::regclass)
           INTO mine_in_last_block
          USING pg_catalog.format('(%s,0)', blocks - 1)::tid, pg_catalog.format('(%s,0)', blocks)::tid,
                my_xid::text::bigint;
    END IF;
    -- No SET clause on this function: it would undo this set_config at function exit.
    PERFORM pg_catalog.set_config('_timescaledb_standin.insert_start_' || TG_ARGV[0],
                                  pg_catalog.concat_ws(' ', blocks, pg_catalog.pg_stat_get_xact_tuples_inserted(TG_RELID),
                                                       mine_in_last_block),
                                  true);
    RETURN NULL;
END
$$;

CREATE FUNCTION _timescaledb_standin.track_new_chunks() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    ht _timescaledb_standin.hypertable;
    block_size constant bigint := current_setting('block_size')::bigint;
    start_state text[];
    inserted bigint;
    low bigint := 0;
    high bigint;
    widen_by bigint := 128;
    mine bigint := 0;
    part_mine bigint;
    part_starts timestamptz[];
    starts timestamptz[] := '{}';
    my_xid xid;
    missing timestamptz[];
    new_start timestamptz;
    new_id integer;
    new_name name;
BEGIN
    SELECT * INTO ht FROM _timescaledb_standin.hypertable WHERE id = TG_ARGV[0]::integer;
    IF NOT FOUND THEN
        RETURN NULL;
    END IF;
    start_state := string_to_array(current_setting('_timescaledb_standin.insert_start_' || ht.id, true), ' ');
    IF cardinality(start_state) = 3 AND current_setting('track_counts')::boolean THEN
        inserted := pg_stat_get_xact_tuples_inserted(TG_RELID) - start_state[2]::bigint;
        IF inserted <= 0 THEN
            RETURN NULL;
        END IF;
        low := greatest(start_state[1]::bigint - 1, 0);
        mine := -start_state[3]::bigint;   -- rows of earlier statements of this transaction
    END IF;
    my_xid := (pg_current_xact_id()::text::bigint % 4294967296)::text::xid;
    LOOP
        EXECUTE format('SELECT array_agg(s) FILTER (WHERE s IS NOT NULL), sum(n) FROM ('
                       'SELECT date_bin($1, %I, ''1970-01-01 00:00:00+00''::timestamptz) AS s,'
                       ' count(*) FILTER (WHERE xmin = $4) AS n'
                       ' FROM %s WHERE ctid >= $2 AND ($3 IS NULL OR ctid < $3) GROUP BY 1) bins',
                       ht.time_column, TG_RELID::regclass)
           INTO part_starts, part_mine
          USING ht.chunk_interval, format('(%s,0)', low)::tid,
                CASE WHEN high IS NULL THEN NULL ELSE format('(%s,0)', high)::tid END, my_xid;
        starts := starts || COALESCE(part_starts, '{}');
        mine := mine + COALESCE(part_mine, 0);
        EXIT WHEN low = 0 OR (inserted IS NOT NULL AND mine >= inserted);
        high := low;
        low := greatest(low - widen_by, 0);
        widen_by := widen_by * 2;
    END LOOP;

    SELECT array_agg(DISTINCT s ORDER BY s) INTO missing
      FROM unnest(starts) s
     WHERE NOT EXISTS (SELECT 1 FROM _timescaledb_standin.chunk c WHERE c.hypertable_id = ht.id AND c.range_start = s);
    IF missing IS NULL THEN
        RETURN NULL;
    END IF;
    -- Creating a chunk takes SHARE UPDATE EXCLUSIVE on the hypertable until the creating
    -- transaction ends, as TimescaleDB does: loaders that open chunks wait for each other's
    -- commit, while rows into chunks that exist never wait. Then look again, since a loader
    -- that held the lock may have opened the same interval.
    EXECUTE format('LOCK TABLE %s IN SHARE UPDATE EXCLUSIVE MODE', TG_RELID::regclass);
    FOREACH new_start IN ARRAY missing LOOP
        CONTINUE WHEN EXISTS (SELECT 1 FROM _timescaledb_standin.chunk c
                               WHERE c.hypertable_id = ht.id AND c.range_start = new_start);
        new_id := nextval('_timescaledb_standin.chunk_id_seq');
        new_name := format('_hyper_%s_%s_chunk', ht.id, new_id);
        INSERT INTO _timescaledb_standin.chunk (id, hypertable_id, schema_name, table_name, range_start, range_end)
        VALUES (new_id, ht.id, '_timescaledb_internal', new_name, new_start, new_start + ht.chunk_interval);
        EXECUTE format('CREATE TABLE _timescaledb_internal.%I ()', new_name);
    END LOOP;
    RETURN NULL;
END
$$;

-- TRUNCATE of a hypertable drops its chunks, as in TimescaleDB.
CREATE FUNCTION _timescaledb_standin.drop_chunks_on_truncate() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    gone record;
BEGIN
    FOR gone IN DELETE FROM _timescaledb_standin.chunk WHERE hypertable_id = TG_ARGV[0]::integer
                RETURNING schema_name, table_name LOOP
        EXECUTE format('DROP TABLE IF EXISTS %I.%I', gone.schema_name, gone.table_name);
    END LOOP;
    RETURN NULL;
END
$$;

CREATE FUNCTION _timescaledb_standin.attach_triggers(rel regclass, hypertable_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    EXECUTE format('CREATE TRIGGER ts_chunk_tracker_start BEFORE INSERT ON %s'
                   ' FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_standin.note_insert_start(%L)',
                   rel, hypertable_id);
    EXECUTE format('CREATE TRIGGER ts_chunk_tracker AFTER INSERT ON %s'
                   ' FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_standin.track_new_chunks(%L)',
                   rel, hypertable_id);
    EXECUTE format('CREATE TRIGGER ts_chunk_truncate AFTER TRUNCATE ON %s'
                   ' FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_standin.drop_chunks_on_truncate(%L)',
                   rel, hypertable_id);
END
$$;

-- Turns compression on for a hypertable or a continuous aggregate (the stand-in's form of
-- ALTER TABLE/MATERIALIZED VIEW ... SET (timescaledb.compress)).
CREATE FUNCTION _timescaledb_standin.enable_compression(
    relation regclass,
    segmentby text DEFAULT NULL,
    orderby text DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    target record;
BEGIN
    target := _timescaledb_standin.policy_target(relation);
    UPDATE _timescaledb_standin.hypertable
       SET compression_enabled = true, compress_segmentby = segmentby, compress_orderby = orderby
     WHERE id = target.hypertable_id;
END
$$;

-- Creates a continuous aggregate: a materialisation table (itself a hypertable with chunks ten
-- times as long as the raw ones), the user view over it, and the catalog row. `query` is the
-- aggregate's SELECT, its first column the bucket; $1 and $2 bound the raw time column.
CREATE FUNCTION _timescaledb_standin.create_continuous_aggregate(
    view_name text,
    hypertable regclass,
    bucket_width interval,
    query text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    parts text[] := parse_ident(view_name);
    view_schema name;
    view_relname name;
    raw _timescaledb_standin.hypertable;
    mat_id integer;
    mat_name name;
    bucket_column name;
BEGIN
    IF array_length(parts, 1) = 2 THEN
        view_schema := parts[1];
        view_relname := parts[2];
    ELSE
        view_schema := current_schema();
        view_relname := parts[1];
    END IF;
    SELECT ht.* INTO raw
      FROM _timescaledb_standin.hypertable ht, _timescaledb_standin.relation_name(hypertable) r
     WHERE ht.schema_name = r.schema_name AND ht.table_name = r.table_name;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'table "%" is not a hypertable', (_timescaledb_standin.relation_name(hypertable)).table_name
            USING ERRCODE = 'TS001';
    END IF;

    INSERT INTO _timescaledb_standin.hypertable (schema_name, table_name, time_column, chunk_interval)
    VALUES ('_timescaledb_internal', '-', '-', raw.chunk_interval * 10)
    RETURNING id INTO mat_id;
    mat_name := format('_materialized_hypertable_%s', mat_id);
    EXECUTE format('CREATE TABLE _timescaledb_internal.%I AS %s WITH NO DATA', mat_name, query)
      USING NULL::timestamptz, NULL::timestamptz;
    SELECT a.attname INTO bucket_column
      FROM pg_catalog.pg_attribute a
     WHERE a.attrelid = format('_timescaledb_internal.%I', mat_name)::regclass AND a.attnum = 1;
    UPDATE _timescaledb_standin.hypertable SET table_name = mat_name, time_column = bucket_column WHERE id = mat_id;
    EXECUTE format('CREATE INDEX ON _timescaledb_internal.%I (%I DESC)', mat_name, bucket_column);
    PERFORM _timescaledb_standin.attach_triggers(format('_timescaledb_internal.%I', mat_name)::regclass, mat_id);
    EXECUTE format('CREATE VIEW %I.%I AS SELECT * FROM _timescaledb_internal.%I', view_schema, view_relname, mat_name);
    INSERT INTO _timescaledb_standin.continuous_agg
        (mat_hypertable_id, raw_hypertable_id, user_view_schema, user_view_name, bucket_width, refresh_query)
    VALUES (mat_id, raw.id, view_schema, view_relname, bucket_width, query);
END
$$;

CREATE FUNCTION _timescaledb_standin.bucket_floor(ts timestamptz, width interval) RETURNS timestamptz
LANGUAGE sql IMMUTABLE STRICT AS $$
    SELECT pg_catalog.date_bin(width, ts, '2000-01-03 00:00:00+00'::timestamptz)
$$;

-- The refresh itself: refuses to run inside a transaction block (like TimescaleDB), narrows the
-- window to whole buckets, recomputes those buckets and records the call. No SET clause and no
-- SECURITY DEFINER here: either would make every call atomic.
CREATE PROCEDURE _timescaledb_standin.refresh(
    continuous_aggregate regclass,
    window_start timestamptz,
    window_end timestamptz,
    options jsonb DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
    cagg record;
    buckets_per_batch integer := (options ->> 'buckets_per_batch')::integer;
    in_transaction_block boolean := false;
    refresh_start timestamptz;
    refresh_end timestamptz;
    bucket_column name;
BEGIN
    SELECT ca.*, mat.schema_name AS mat_schema, mat.table_name AS mat_table, mat.time_column AS mat_time_column
      INTO cagg
      FROM _timescaledb_standin.continuous_agg ca
      JOIN _timescaledb_standin.hypertable mat ON mat.id = ca.mat_hypertable_id,
           _timescaledb_standin.relation_name(continuous_aggregate) r
     WHERE ca.user_view_schema = r.schema_name AND ca.user_view_name = r.table_name;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'relation "%" is not a continuous aggregate',
              (_timescaledb_standin.relation_name(continuous_aggregate)).table_name
            USING ERRCODE = 'invalid_parameter_value';
    END IF;

    -- A non-atomic call (top level, outside a transaction block) may end its transaction, so
    -- a COMMIT attempt here fails only because of this block's subtransaction.
    BEGIN
        COMMIT;
    EXCEPTION WHEN invalid_transaction_termination THEN
        in_transaction_block := SQLERRM IS DISTINCT FROM 'cannot commit while a subtransaction is active';
    END;
    IF in_transaction_block THEN
        RAISE EXCEPTION 'refresh_continuous_aggregate() cannot run inside a transaction block'
            USING ERRCODE = 'active_sql_transaction';
    END IF;

    -- The batch size is checked and recorded; the window is recomputed in one pass all the same.
    IF buckets_per_batch < 0 THEN
        RAISE EXCEPTION 'invalid buckets per batch'
            USING ERRCODE = 'invalid_parameter_value',
                  DETAIL = format('buckets_per_batch: %s', buckets_per_batch),
                  HINT = 'The buckets per batch should be greater than or equal to zero.';
    END IF;

    IF window_start IS NOT NULL AND window_end IS NOT NULL AND window_start >= window_end THEN
        RAISE EXCEPTION 'invalid refresh window'
            USING ERRCODE = 'invalid_parameter_value',
                  HINT = 'The start of the window must be before the end.';
    END IF;
    IF window_start IS NULL OR NOT isfinite(window_start) THEN
        refresh_start := '-infinity';
    ELSE
        refresh_start := _timescaledb_standin.bucket_floor(window_start, cagg.bucket_width);
        IF refresh_start < window_start THEN
            refresh_start := refresh_start + cagg.bucket_width;
        END IF;
    END IF;
    IF window_end IS NULL OR NOT isfinite(window_end) THEN
        refresh_end := 'infinity';
    ELSE
        refresh_end := _timescaledb_standin.bucket_floor(window_end, cagg.bucket_width);
    END IF;
    IF refresh_start >= refresh_end THEN
        RAISE EXCEPTION 'refresh window too small'
            USING ERRCODE = 'invalid_parameter_value',
                  DETAIL = 'The refresh window must cover at least one bucket of data.',
                  HINT = 'Align the refresh window with the bucket time zone or use at least two buckets.';
    END IF;

    bucket_column := cagg.mat_time_column;
    EXECUTE format('DELETE FROM %I.%I WHERE %I >= $1 AND %I < $2',
                   cagg.mat_schema, cagg.mat_table, bucket_column, bucket_column)
      USING refresh_start, refresh_end;
    EXECUTE format('INSERT INTO %I.%I %s', cagg.mat_schema, cagg.mat_table, cagg.refresh_query)
      USING refresh_start, refresh_end;
    INSERT INTO _timescaledb_standin.refresh_log
        (view_schema, continuous_aggregate, window_start, window_end, refreshed_start, refreshed_end,
         buckets_per_batch)
    VALUES (cagg.user_view_schema, cagg.user_view_name, window_start, window_end, refresh_start, refresh_end,
            buckets_per_batch);
END
$$;

-- ---------------------------------------------------------------------------------------------
-- Public API (in the extension's schema, as TimescaleDB's)
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION time_bucket(bucket_width interval, ts timestamptz) RETURNS timestamptz
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
    SELECT pg_catalog.date_bin(bucket_width, ts, '2000-01-03 00:00:00+00'::timestamptz)
$$;

CREATE FUNCTION create_hypertable(
    relation regclass,
    time_column_name name,
    partitioning_column name DEFAULT NULL,
    number_partitions integer DEFAULT NULL,
    associated_schema_name name DEFAULT NULL,
    associated_table_prefix name DEFAULT NULL,
    chunk_time_interval interval DEFAULT NULL,
    create_default_indexes boolean DEFAULT true,
    if_not_exists boolean DEFAULT false,
    partitioning_func regproc DEFAULT NULL,
    migrate_data boolean DEFAULT false,
    chunk_target_size text DEFAULT NULL,
    chunk_sizing_func regproc DEFAULT NULL,
    time_partitioning_func regproc DEFAULT NULL)
RETURNS TABLE (hypertable_id integer, schema_name name, table_name name, created boolean)
LANGUAGE plpgsql AS $$
DECLARE
    rel_schema name;
    rel_name name;
    existing integer;
    column_type regtype;
    has_rows boolean;
    new_id integer;
    chunk_start timestamptz;
    chunk_id integer;
BEGIN
    SELECT r.schema_name, r.table_name INTO rel_schema, rel_name FROM _timescaledb_standin.relation_name(relation) r;
    SELECT ht.id INTO existing FROM _timescaledb_standin.hypertable ht
     WHERE ht.schema_name = rel_schema AND ht.table_name = rel_name;
    IF FOUND THEN
        IF NOT if_not_exists THEN
            RAISE EXCEPTION 'table "%" is already a hypertable', rel_name USING ERRCODE = 'TS110';
        END IF;
        RAISE NOTICE 'table "%" is already a hypertable, skipping', rel_name;
        RETURN QUERY SELECT existing, rel_schema, rel_name, false;
        RETURN;
    END IF;
    IF partitioning_column IS NOT NULL OR number_partitions IS NOT NULL THEN
        RAISE EXCEPTION 'space partitioning is not available on this server (TimescaleDB stand-in)'
            USING ERRCODE = 'feature_not_supported';
    END IF;
    IF (SELECT c.relkind FROM pg_catalog.pg_class c WHERE c.oid = relation) <> 'r' THEN
        RAISE EXCEPTION 'table "%" is not a regular table', rel_name USING ERRCODE = 'wrong_object_type';
    END IF;
    SELECT a.atttypid::regtype INTO column_type FROM pg_catalog.pg_attribute a
     WHERE a.attrelid = relation AND a.attname = time_column_name AND a.attnum > 0 AND NOT a.attisdropped;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'column "%" does not exist', time_column_name USING ERRCODE = 'undefined_column';
    END IF;
    IF column_type <> 'timestamp with time zone'::regtype THEN
        RAISE EXCEPTION 'invalid type for dimension "%"', time_column_name
            USING ERRCODE = 'feature_not_supported',
                  HINT = 'The TimescaleDB stand-in partitions timestamptz columns only.';
    END IF;
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %s)', relation) INTO has_rows;
    IF has_rows AND NOT migrate_data THEN
        RAISE EXCEPTION 'table "%" is not empty', rel_name
            USING ERRCODE = 'TS102',
                  HINT = 'You can migrate data by specifying ''migrate_data => true'' when calling this function.';
    END IF;
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_index i
                WHERE i.indrelid = relation AND i.indisunique
                  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a
                                   WHERE a.attrelid = relation AND a.attname = time_column_name
                                     AND a.attnum = ANY (i.indkey))) THEN
        RAISE EXCEPTION 'cannot create a unique index without the column "%" (used in partitioning)', time_column_name
            USING ERRCODE = 'TS103';
    END IF;

    EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET NOT NULL', relation, time_column_name);
    INSERT INTO _timescaledb_standin.hypertable (schema_name, table_name, time_column, chunk_interval)
    VALUES (rel_schema, rel_name, time_column_name, COALESCE(chunk_time_interval, INTERVAL '7 days'))
    RETURNING id INTO new_id;
    IF create_default_indexes AND NOT EXISTS (
            SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a
                ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]
             WHERE i.indrelid = relation AND a.attname = time_column_name) THEN
        EXECUTE format('CREATE INDEX %I ON %s (%I DESC)',
                       left(rel_name || '_' || time_column_name, 59) || '_idx', relation, time_column_name);
    END IF;
    PERFORM _timescaledb_standin.attach_triggers(relation, new_id);
    IF has_rows THEN
        -- Rows that were there before: record their chunks as an insert would.
        FOR chunk_start IN EXECUTE format(
                'SELECT DISTINCT date_bin($1, %I, ''1970-01-01 00:00:00+00''::timestamptz) AS s FROM %s ORDER BY s',
                time_column_name, relation)
            USING COALESCE(chunk_time_interval, INTERVAL '7 days') LOOP
            chunk_id := nextval('_timescaledb_standin.chunk_id_seq');
            INSERT INTO _timescaledb_standin.chunk (id, hypertable_id, schema_name, table_name, range_start, range_end)
            VALUES (chunk_id, new_id, '_timescaledb_internal', format('_hyper_%s_%s_chunk', new_id, chunk_id),
                    chunk_start, chunk_start + COALESCE(chunk_time_interval, INTERVAL '7 days'));
            EXECUTE format('CREATE TABLE _timescaledb_internal.%I ()', format('_hyper_%s_%s_chunk', new_id, chunk_id));
        END LOOP;
    END IF;
    RETURN QUERY SELECT new_id, rel_schema, rel_name, true;
END
$$;

CREATE FUNCTION add_retention_policy(
    relation regclass,
    drop_after interval DEFAULT NULL,
    if_not_exists boolean DEFAULT false,
    schedule_interval interval DEFAULT NULL,
    initial_start timestamptz DEFAULT NULL,
    timezone text DEFAULT NULL,
    drop_created_before interval DEFAULT NULL)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    target record;
    existing _timescaledb_standin.job;
    wanted jsonb;
    new_id integer;
BEGIN
    target := _timescaledb_standin.policy_target(relation);
    IF (drop_after IS NULL) = (drop_created_before IS NULL) THEN
        RAISE EXCEPTION 'need to specify one of "drop_after" or "drop_created_before"'
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF drop_after IS NOT NULL THEN
        wanted := jsonb_build_object('drop_after', drop_after, 'hypertable_id', target.hypertable_id);
    ELSE
        wanted := jsonb_build_object('drop_created_before', drop_created_before, 'hypertable_id', target.hypertable_id);
    END IF;
    SELECT * INTO existing FROM _timescaledb_standin.job j
     WHERE j.proc_name = 'policy_retention' AND j.hypertable_id = target.hypertable_id;
    IF FOUND THEN
        IF NOT if_not_exists THEN
            RAISE EXCEPTION 'retention policy already exists for hypertable "%"', target.relname
                USING ERRCODE = 'duplicate_object';
        END IF;
        IF (existing.config ->> 'drop_after')::interval IS NOT DISTINCT FROM drop_after
           AND (existing.config ->> 'drop_created_before')::interval IS NOT DISTINCT FROM drop_created_before THEN
            RAISE NOTICE 'retention policy already exists for hypertable "%", skipping', target.relname;
        ELSE
            RAISE WARNING 'retention policy already exists for hypertable "%"', target.relname
                USING DETAIL = 'A policy already exists with different arguments.',
                      HINT = 'Remove the existing policy before adding a new one.';
        END IF;
        RETURN -1;
    END IF;
    new_id := nextval('_timescaledb_standin.job_id_seq');
    INSERT INTO _timescaledb_standin.job (id, application_name, schedule_interval, max_runtime, max_retries,
                                          retry_period, proc_name, initial_start, hypertable_id, config, check_name)
    VALUES (new_id, format('Retention Policy [%s]', new_id), COALESCE(schedule_interval, INTERVAL '1 day'),
            INTERVAL '5 minutes', -1, INTERVAL '5 minutes', 'policy_retention', initial_start,
            target.hypertable_id, wanted, 'policy_retention_check');
    RETURN new_id;
END
$$;

CREATE FUNCTION remove_retention_policy(relation regclass, if_exists boolean DEFAULT false)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    target record;
BEGIN
    target := _timescaledb_standin.policy_target(relation);
    DELETE FROM _timescaledb_standin.job j
     WHERE j.proc_name = 'policy_retention' AND j.hypertable_id = target.hypertable_id;
    IF NOT FOUND THEN
        IF NOT if_exists THEN
            RAISE EXCEPTION 'retention policy not found for hypertable "%"', target.relname
                USING ERRCODE = 'undefined_object';
        END IF;
        RAISE NOTICE 'retention policy not found for hypertable "%", skipping', target.relname;
    END IF;
END
$$;

CREATE FUNCTION add_continuous_aggregate_policy(
    continuous_aggregate regclass,
    start_offset interval,
    end_offset interval,
    schedule_interval interval,
    if_not_exists boolean DEFAULT false,
    initial_start timestamptz DEFAULT NULL,
    timezone text DEFAULT NULL,
    include_tiered_data boolean DEFAULT NULL,
    buckets_per_batch integer DEFAULT NULL,
    max_batches_per_execution integer DEFAULT NULL,
    refresh_newest_first boolean DEFAULT NULL)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    target record;
    existing _timescaledb_standin.job;
    new_id integer;
BEGIN
    SELECT ca.mat_hypertable_id, ca.bucket_width, ca.user_view_name INTO target
      FROM _timescaledb_standin.continuous_agg ca, _timescaledb_standin.relation_name(continuous_aggregate) r
     WHERE ca.user_view_schema = r.schema_name AND ca.user_view_name = r.table_name;
    IF NOT FOUND THEN
        RAISE EXCEPTION '"%" is not a continuous aggregate',
              (_timescaledb_standin.relation_name(continuous_aggregate)).table_name
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF start_offset IS NOT NULL AND end_offset IS NOT NULL
       AND start_offset - end_offset < 2 * target.bucket_width THEN
        RAISE EXCEPTION 'policy refresh window too small'
            USING ERRCODE = 'invalid_parameter_value',
                  DETAIL = 'The start and end offsets must cover at least two buckets in the valid time range of type "timestamp with time zone".';
    END IF;
    SELECT * INTO existing FROM _timescaledb_standin.job j
     WHERE j.proc_name = 'policy_refresh_continuous_aggregate' AND j.hypertable_id = target.mat_hypertable_id;
    IF FOUND THEN
        IF NOT if_not_exists THEN
            RAISE EXCEPTION 'continuous aggregate policy already exists for "%"', target.user_view_name
                USING ERRCODE = 'duplicate_object',
                      DETAIL = format('Only one continuous aggregate policy can be created per continuous aggregate'
                                      ' and a policy with job id %s already exists for "%s".',
                                      existing.id, target.user_view_name);
        END IF;
        IF (existing.config ->> 'start_offset')::interval IS NOT DISTINCT FROM start_offset
           AND (existing.config ->> 'end_offset')::interval IS NOT DISTINCT FROM end_offset
           AND existing.schedule_interval = schedule_interval THEN
            RAISE NOTICE 'continuous aggregate policy already exists for "%", skipping', target.user_view_name;
        ELSE
            RAISE WARNING 'continuous aggregate policy already exists for "%"', target.user_view_name
                USING DETAIL = 'A policy already exists with different arguments.',
                      HINT = 'Remove the existing policy before adding a new one.';
        END IF;
        RETURN -1;
    END IF;
    new_id := nextval('_timescaledb_standin.job_id_seq');
    INSERT INTO _timescaledb_standin.job (id, application_name, schedule_interval, max_runtime, max_retries,
                                          retry_period, proc_name, initial_start, hypertable_id, config, check_name)
    VALUES (new_id, format('Refresh Continuous Aggregate Policy [%s]', new_id), schedule_interval,
            INTERVAL '0', -1, schedule_interval, 'policy_refresh_continuous_aggregate', initial_start,
            target.mat_hypertable_id,
            jsonb_build_object('end_offset', end_offset, 'start_offset', start_offset,
                               'mat_hypertable_id', target.mat_hypertable_id),
            'policy_refresh_continuous_aggregate_check');
    RETURN new_id;
END
$$;

CREATE FUNCTION add_compression_policy(
    hypertable regclass,
    compress_after interval DEFAULT NULL,
    if_not_exists boolean DEFAULT false,
    schedule_interval interval DEFAULT NULL,
    initial_start timestamptz DEFAULT NULL,
    timezone text DEFAULT NULL,
    compress_created_before interval DEFAULT NULL,
    hypercore_use_access_method boolean DEFAULT NULL)
RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    target record;
    existing _timescaledb_standin.job;
    wanted jsonb;
    new_id integer;
BEGIN
    target := _timescaledb_standin.policy_target(hypertable);
    IF NOT target.compression_enabled THEN
        RAISE EXCEPTION 'compression not enabled on % "%"',
              CASE WHEN target.is_cagg THEN 'continuous aggregate' ELSE 'hypertable' END, target.relname
            USING ERRCODE = 'object_not_in_prerequisite_state',
                  HINT = 'Enable compression before adding a compression policy.';
    END IF;
    IF (compress_after IS NULL) = (compress_created_before IS NULL) THEN
        RAISE EXCEPTION 'need to specify one of "compress_after" or "compress_created_before"'
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF compress_after IS NOT NULL THEN
        wanted := jsonb_build_object('hypertable_id', target.hypertable_id, 'compress_after', compress_after);
    ELSE
        wanted := jsonb_build_object('hypertable_id', target.hypertable_id, 'compress_created_before', compress_created_before);
    END IF;
    SELECT * INTO existing FROM _timescaledb_standin.job j
     WHERE j.proc_name = 'policy_compression' AND j.hypertable_id = target.hypertable_id;
    IF FOUND THEN
        IF NOT if_not_exists THEN
            RAISE EXCEPTION 'compression policy already exists for hypertable or continuous aggregate "%"', target.relname
                USING ERRCODE = 'duplicate_object',
                      HINT = 'Set option "if_not_exists" to true to avoid error.';
        END IF;
        IF existing.config = wanted THEN
            RAISE NOTICE 'compression policy already exists for hypertable "%", skipping', target.relname;
        ELSE
            RAISE WARNING 'compression policy already exists for hypertable "%"', target.relname
                USING DETAIL = 'A policy already exists with different arguments.',
                      HINT = 'Remove the existing policy before adding a new one.';
        END IF;
        RETURN -1;
    END IF;
    new_id := nextval('_timescaledb_standin.job_id_seq');
    INSERT INTO _timescaledb_standin.job (id, application_name, schedule_interval, max_runtime, max_retries,
                                          retry_period, proc_name, initial_start, hypertable_id, config, check_name)
    VALUES (new_id, format('Compression Policy [%s]', new_id),
            COALESCE(schedule_interval, LEAST(INTERVAL '12 hours', target.chunk_interval / 2)),
            INTERVAL '0', -1, INTERVAL '1 hour', 'policy_compression', initial_start,
            target.hypertable_id, wanted, 'policy_compression_check');
    RETURN new_id;
END
$$;

-- One function only, so that an untyped parameter resolves to regclass.
CREATE FUNCTION compress_chunk(uncompressed_chunk regclass, if_not_compressed boolean DEFAULT true)
RETURNS regclass
LANGUAGE plpgsql AS $$
DECLARE
    found_chunk record;
BEGIN
    SELECT c.id, c.table_name, c.is_compressed, ht.table_name AS hypertable_name, ht.compression_enabled
      INTO found_chunk
      FROM _timescaledb_standin.chunk c
      JOIN _timescaledb_standin.hypertable ht ON ht.id = c.hypertable_id,
           _timescaledb_standin.relation_name(uncompressed_chunk) r
     WHERE c.schema_name = r.schema_name AND c.table_name = r.table_name;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'chunk not found'
            USING ERRCODE = 'undefined_object',
                  DETAIL = format('schema_name: %s, table_name: %s',
                                  (_timescaledb_standin.relation_name(uncompressed_chunk)).schema_name,
                                  (_timescaledb_standin.relation_name(uncompressed_chunk)).table_name);
    END IF;
    IF NOT found_chunk.compression_enabled THEN
        RAISE EXCEPTION 'compression not enabled on "%"', found_chunk.hypertable_name
            USING ERRCODE = 'feature_not_supported',
                  DETAIL = 'It is not possible to compress chunks on a hypertable or continuous aggregate that does not have compression enabled.',
                  HINT = 'Enable compression using ALTER TABLE/MATERIALIZED VIEW with the timescaledb.compress option.';
    END IF;
    IF found_chunk.is_compressed THEN
        IF if_not_compressed THEN
            RAISE NOTICE 'chunk "%" is already compressed', found_chunk.table_name;
            RETURN uncompressed_chunk;
        END IF;
        RAISE EXCEPTION 'chunk "%" is already compressed', found_chunk.table_name
            USING ERRCODE = 'duplicate_object';
    END IF;
    UPDATE _timescaledb_standin.chunk SET is_compressed = true WHERE id = found_chunk.id;
    RETURN uncompressed_chunk;
END
$$;

-- refresh_continuous_aggregate: TimescaleDB takes the window as "any" and resolves it against
-- the aggregate's time type, so an untyped parameter stays unresolved and fails. Here the
-- timestamptz form does the work; a text form (which string literals and untyped parameters
-- resolve to) refuses with TimescaleDB's message, and integer forms refuse as for a
-- timestamptz aggregate.
CREATE PROCEDURE refresh_continuous_aggregate(
    continuous_aggregate regclass,
    window_start timestamptz,
    window_end timestamptz,
    force boolean DEFAULT false,
    options jsonb DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
    CALL _timescaledb_standin.refresh(continuous_aggregate, window_start, window_end, options);
END
$$;

CREATE PROCEDURE refresh_continuous_aggregate(
    continuous_aggregate regclass,
    window_start text,
    window_end text,
    force boolean DEFAULT false,
    options jsonb DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
    IF window_start IS NULL AND window_end IS NULL THEN
        CALL _timescaledb_standin.refresh(continuous_aggregate, NULL, NULL, options);
        RETURN;
    END IF;
    RAISE EXCEPTION 'could not determine data type of parameter $1'
        USING ERRCODE = 'indeterminate_datatype',
              HINT = 'Pass the window as timestamptz values (bind parameters with type 1184).';
END
$$;

CREATE PROCEDURE refresh_continuous_aggregate(
    continuous_aggregate regclass,
    window_start integer,
    window_end integer,
    force boolean DEFAULT false,
    options jsonb DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM _timescaledb_standin.refuse_time_argument(continuous_aggregate, 'integer');
END
$$;

CREATE PROCEDURE refresh_continuous_aggregate(
    continuous_aggregate regclass,
    window_start bigint,
    window_end bigint,
    force boolean DEFAULT false,
    options jsonb DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM _timescaledb_standin.refuse_time_argument(continuous_aggregate, 'bigint');
END
$$;

CREATE FUNCTION _timescaledb_standin.refuse_time_argument(continuous_aggregate regclass, argument_type text)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM _timescaledb_standin.continuous_agg ca,
                                 _timescaledb_standin.relation_name(continuous_aggregate) r
                    WHERE ca.user_view_schema = r.schema_name AND ca.user_view_name = r.table_name) THEN
        RAISE EXCEPTION 'relation "%" is not a continuous aggregate',
              (_timescaledb_standin.relation_name(continuous_aggregate)).table_name
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    RAISE EXCEPTION 'invalid time argument type "%"', argument_type
        USING ERRCODE = 'invalid_parameter_value',
              HINT = 'Try casting the argument to "timestamp with time zone".';
END
$$;
