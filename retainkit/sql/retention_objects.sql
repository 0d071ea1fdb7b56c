
-- Retention objects of a managed database: the one-row setting, the triggers that stamp it
-- and turn it into TimescaleDB retention policies, the rule that keeps it, and the functions
-- that bring the policies in line on demand. Safe to run any number of times.

-- The setting: one row (id true), a positive period of months and days.
CREATE TABLE IF NOT EXISTS public.global_retention_config (
    id boolean PRIMARY KEY DEFAULT true,
    retention_months integer NOT NULL DEFAULT 0 CHECK (retention_months >= 0),
    retention_days integer NOT NULL DEFAULT 0 CHECK (retention_days >= 0),
    updated_at timestamptz DEFAULT now(),
    CONSTRAINT singleton_check CHECK (id),
    CONSTRAINT positive_duration CHECK (retention_months > 0 OR retention_days > 0)
);

-- Every update stamps updated_at.
CREATE OR REPLACE FUNCTION public.update_modified_column()
RETURNS TRIGGER
LANGUAGE plpgsql
AS $$
BEGIN
    NEW.updated_at := now();
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS trg_set_timestamp ON public.global_retention_config;
CREATE TRIGGER trg_set_timestamp
    BEFORE UPDATE ON public.global_retention_config
    FOR EACH ROW
    EXECUTE FUNCTION public.update_modified_column();

-- A written period replaces the retention policy of every target that exists; a target
-- that refuses it only raises a warning, so the write itself succeeds.
CREATE OR REPLACE FUNCTION public.apply_global_retention_policy()
RETURNS TRIGGER
LANGUAGE plpgsql
AS $$
DECLARE
    _interval interval;
    _target text;
    _tables text[] := ARRAY['tsdata', 'tsdata_minutely', 'tsdata_hourly', 'tsdata_daily'];
BEGIN
    _interval := make_interval(months => NEW.retention_months, days => NEW.retention_days);
    FOREACH _target IN ARRAY _tables LOOP
        BEGIN
            IF to_regclass(_target) IS NOT NULL THEN
                PERFORM remove_retention_policy(_target, if_exists => true);
                IF NOT (COALESCE(NEW.retention_months, 0) = 0
                        AND COALESCE(NEW.retention_days, 0) = 0) THEN
                    PERFORM add_retention_policy(_target, drop_after => _interval);
                END IF;
            END IF;
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'Failed to set retention policy for %: %', _target, SQLERRM;
        END;
    END LOOP;
    RETURN NEW;
END;
$$;

DROP TRIGGER IF EXISTS trg_update_global_retention ON public.global_retention_config;
CREATE TRIGGER trg_update_global_retention
    AFTER INSERT OR UPDATE OF retention_months, retention_days ON public.global_retention_config
    FOR EACH ROW
    EXECUTE FUNCTION public.apply_global_retention_policy();

-- The row cannot be deleted: a DELETE does nothing.
DROP RULE IF EXISTS rule_prevent_deletion ON public.global_retention_config;
CREATE RULE rule_prevent_deletion AS
    ON DELETE TO public.global_retention_config
    DO INSTEAD NOTHING;

-- A legacy row without a period (0, 0) means "keep everything": 100 years.
UPDATE public.global_retention_config
   SET retention_months = 1200, retention_days = 0
 WHERE COALESCE(retention_months, 0) = 0
   AND COALESCE(retention_days, 0) = 0;

-- Seed row: keep everything (100 years).
INSERT INTO public.global_retention_config (retention_months, retention_days)
SELECT 1200, 0
WHERE NOT EXISTS (SELECT 1 FROM public.global_retention_config);

-- A target counts when it exists and is a hypertable or a continuous aggregate.
CREATE OR REPLACE FUNCTION public.retention_target_ok(tgt text)
RETURNS boolean
LANGUAGE sql
STABLE
AS $$
    SELECT to_regclass(tgt) IS NOT NULL
       AND (EXISTS (SELECT 1 FROM timescaledb_information.hypertables
                     WHERE hypertable_name = tgt)
            OR EXISTS (SELECT 1 FROM timescaledb_information.continuous_aggregates
                        WHERE view_name = tgt));
$$;

-- Brings the retention policies of the targets in line with the row, leaving matching ones
-- alone, and returns a one-line summary.
CREATE OR REPLACE FUNCTION public.ensure_retention_policy()
RETURNS text
LANGUAGE plpgsql
AS $$
DECLARE
    m integer;
    d integer;
    span interval;
    tgt text;
    targets text[] := ARRAY['tsdata', 'tsdata_minutely', 'tsdata_hourly', 'tsdata_daily'];
    cur_span interval;
    has_job boolean;
    ok_cnt integer := 0;
    add_cnt integer := 0;
    del_cnt integer := 0;
    skip_cnt integer := 0;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'timescaledb') THEN
        RETURN 'skip: timescaledb 扩展不存在';
    END IF;

    SELECT retention_months, retention_days INTO m, d
      FROM public.global_retention_config
     WHERE id;
    m := COALESCE(m, 0);
    d := COALESCE(d, 0);
    span := make_interval(months => m, days => d);

    FOREACH tgt IN ARRAY targets LOOP
        IF NOT public.retention_target_ok(tgt) THEN
            skip_cnt := skip_cnt + 1;
            CONTINUE;
        END IF;

        has_job := EXISTS (SELECT 1 FROM timescaledb_information.jobs
                            WHERE proc_name = 'policy_retention' AND hypertable_name = tgt);

        IF m = 0 AND d = 0 THEN
            IF has_job THEN
                PERFORM remove_retention_policy(tgt::regclass, if_exists => true);
                del_cnt := del_cnt + 1;
            END IF;
            CONTINUE;
        END IF;

        IF has_job THEN
            SELECT (config ->> 'drop_after')::interval INTO cur_span
              FROM timescaledb_information.jobs
             WHERE proc_name = 'policy_retention' AND hypertable_name = tgt
             LIMIT 1;
            IF cur_span IS NOT DISTINCT FROM span THEN
                ok_cnt := ok_cnt + 1;
                CONTINUE;
            END IF;
            PERFORM remove_retention_policy(tgt::regclass, if_exists => true);
        END IF;

        PERFORM add_retention_policy(tgt::regclass, drop_after => span, if_not_exists => true);
        add_cnt := add_cnt + 1;
    END LOOP;

    IF m = 0 AND d = 0 THEN
        RETURN format('保留策略未配置；本次移除旧策略 %s 个；目标不存在 %s 个', del_cnt, skip_cnt);
    END IF;
    RETURN format('保留策略 %s：已就绪 %s 个，新应用 %s 个，目标不存在 %s 个',
                  span, ok_cnt, add_cnt, skip_cnt);
END;
$$;

-- The name install_policies() calls.
CREATE OR REPLACE FUNCTION public.apply_retention_policy()
RETURNS text
LANGUAGE plpgsql
AS $$
BEGIN
    RETURN public.ensure_retention_policy();
END;
$$;
