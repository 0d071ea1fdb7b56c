-- The managed schema of every ZELQ database, run by scripts/devserver into zelq_template (psql).
-- One script for a server with the real TimescaleDB and one with the stand-in of
-- server/timescaledb_standin: the two differ only in the blocks marked "TimescaleDB variant".
-- The retention objects and install_policies() come from retainkit/sql, run after this script.

\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE EXTENSION IF NOT EXISTS timescaledb;
SELECT extversion LIKE '%standin%' AS timescaledb_standin
  FROM pg_extension WHERE extname = 'timescaledb' \gset

-- ---------------------------------------------------------------------------------------------
-- Configuration tables
-- ---------------------------------------------------------------------------------------------

CREATE TYPE public.status_enum AS ENUM ('active', 'inactive', 'maintenance', 'error');
CREATE TYPE public.protocol_enum AS ENUM ('modbus', 'opcua', 'mqtt', 'http', 'iec104', 'other');

CREATE TABLE public.units (
    unit_id      serial PRIMARY KEY,
    unit_name    text,
    unit_name_zh text,
    description  jsonb,
    created_at   timestamptz DEFAULT now(),
    updated_at   timestamptz DEFAULT now()
);

CREATE TABLE public.metrics (
    metric_id      serial PRIMARY KEY,
    metric_name    text,
    metric_name_zh text,
    unit_id        integer REFERENCES public.units (unit_id),
    description    jsonb,
    created_at     timestamptz DEFAULT now(),
    updated_at     timestamptz DEFAULT now()
);

CREATE TABLE public.sources (
    source_id     serial PRIMARY KEY,
    source_name   text,
    source_type   text,
    interval_msec integer,
    status        public.status_enum,
    protocol      public.protocol_enum,
    endpoint      text,
    auth_config   jsonb,
    conn_policy   jsonb,
    created_at    timestamptz DEFAULT now(),
    updated_at    timestamptz DEFAULT now(),
    description   jsonb
);

CREATE TABLE public.tags (
    tag_id         serial PRIMARY KEY,
    tag_name       text,
    description    jsonb,
    is_deleted     boolean DEFAULT false,
    metric_id      integer REFERENCES public.metrics (metric_id),
    positive_error double precision,
    negative_error double precision,
    source_id      integer REFERENCES public.sources (source_id),
    source_tagname text,
    created_at     timestamptz DEFAULT now(),
    updated_at     timestamptz DEFAULT now()
);

-- ---------------------------------------------------------------------------------------------
-- Raw samples: a hypertable with 4-hour chunks. create_hypertable adds the default index
-- tsdata_time_stamp_idx ON tsdata (time_stamp DESC); the import drops and re-creates the key
-- and both indexes with exactly these definitions.
-- ---------------------------------------------------------------------------------------------

CREATE TABLE public.tsdata (
    time_stamp    timestamptz NOT NULL,
    tag_id        integer NOT NULL,
    value         real,
    value_quality smallint,
    CONSTRAINT tsdata_pkey PRIMARY KEY (tag_id, time_stamp)
);

SELECT create_hypertable('public.tsdata', 'time_stamp', chunk_time_interval => INTERVAL '4 hours');
CREATE INDEX idx_tsdata_latest ON public.tsdata (tag_id, time_stamp DESC);

-- TimescaleDB variant: compression of tsdata.
\if :timescaledb_standin
SELECT _timescaledb_standin.enable_compression('public.tsdata', segmentby => 'tag_id', orderby => 'time_stamp DESC');
\else
ALTER TABLE public.tsdata SET (timescaledb.compress,
                               timescaledb.compress_segmentby = 'tag_id',
                               timescaledb.compress_orderby = 'time_stamp DESC');
\endif

-- ---------------------------------------------------------------------------------------------
-- Continuous aggregates over the good samples (value_quality 256 or NULL), compression enabled.
-- ---------------------------------------------------------------------------------------------

-- TimescaleDB variant: the aggregates. The stand-in takes the aggregate's query with $1 and $2
-- bounding time_stamp (the window a refresh recomputes) and has no first(): the first value
-- is the value of the smallest (epoch, value) pair.
\if :timescaledb_standin

SELECT _timescaledb_standin.create_continuous_aggregate('public.tsdata_minutely', 'public.tsdata', INTERVAL '1 minute', $query$
    SELECT time_bucket(INTERVAL '1 minute', time_stamp) AS bucket_minute,
           tag_id,
           (min(ARRAY[date_part('epoch', time_stamp), value]))[2]::real AS first_value,
           avg(value)::real AS avg_value,
           max(value) AS max_value,
           min(value) AS min_value
      FROM public.tsdata
     WHERE (value_quality = 256 OR value_quality IS NULL) AND time_stamp >= $1 AND time_stamp < $2
     GROUP BY 1, 2
$query$);

SELECT _timescaledb_standin.create_continuous_aggregate('public.tsdata_hourly', 'public.tsdata', INTERVAL '1 hour', $query$
    SELECT time_bucket(INTERVAL '1 hour', time_stamp) AS bucket_hour,
           tag_id,
           (min(ARRAY[date_part('epoch', time_stamp), value]))[2]::real AS first_value,
           avg(value)::real AS avg_value,
           max(value) AS max_value,
           min(value) AS min_value
      FROM public.tsdata
     WHERE (value_quality = 256 OR value_quality IS NULL) AND time_stamp >= $1 AND time_stamp < $2
     GROUP BY 1, 2
$query$);

SELECT _timescaledb_standin.create_continuous_aggregate('public.tsdata_daily', 'public.tsdata', INTERVAL '1 day', $query$
    SELECT time_bucket(INTERVAL '1 day', time_stamp) AS bucket_day,
           tag_id,
           (min(ARRAY[date_part('epoch', time_stamp), value]))[2]::real AS first_value,
           avg(value)::real AS avg_value,
           max(value) AS max_value,
           min(value) AS min_value
      FROM public.tsdata
     WHERE (value_quality = 256 OR value_quality IS NULL) AND time_stamp >= $1 AND time_stamp < $2
     GROUP BY 1, 2
$query$);

SELECT _timescaledb_standin.enable_compression('public.tsdata_minutely');
SELECT _timescaledb_standin.enable_compression('public.tsdata_hourly');
SELECT _timescaledb_standin.enable_compression('public.tsdata_daily');

\else

CREATE MATERIALIZED VIEW public.tsdata_minutely
WITH (timescaledb.continuous, timescaledb.materialized_only = true) AS
SELECT time_bucket(INTERVAL '1 minute', time_stamp) AS bucket_minute,
       tag_id,
       first(value, time_stamp) AS first_value,
       avg(value)::real AS avg_value,
       max(value) AS max_value,
       min(value) AS min_value
  FROM public.tsdata
 WHERE value_quality = 256 OR value_quality IS NULL
 GROUP BY bucket_minute, tag_id
WITH NO DATA;

CREATE MATERIALIZED VIEW public.tsdata_hourly
WITH (timescaledb.continuous, timescaledb.materialized_only = true) AS
SELECT time_bucket(INTERVAL '1 hour', time_stamp) AS bucket_hour,
       tag_id,
       first(value, time_stamp) AS first_value,
       avg(value)::real AS avg_value,
       max(value) AS max_value,
       min(value) AS min_value
  FROM public.tsdata
 WHERE value_quality = 256 OR value_quality IS NULL
 GROUP BY bucket_hour, tag_id
WITH NO DATA;

CREATE MATERIALIZED VIEW public.tsdata_daily
WITH (timescaledb.continuous, timescaledb.materialized_only = true) AS
SELECT time_bucket(INTERVAL '1 day', time_stamp) AS bucket_day,
       tag_id,
       first(value, time_stamp) AS first_value,
       avg(value)::real AS avg_value,
       max(value) AS max_value,
       min(value) AS min_value
  FROM public.tsdata
 WHERE value_quality = 256 OR value_quality IS NULL
 GROUP BY bucket_day, tag_id
WITH NO DATA;

ALTER MATERIALIZED VIEW public.tsdata_minutely SET (timescaledb.compress = true);
ALTER MATERIALIZED VIEW public.tsdata_hourly SET (timescaledb.compress = true);
ALTER MATERIALIZED VIEW public.tsdata_daily SET (timescaledb.compress = true);

\endif
