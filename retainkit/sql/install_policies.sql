
-- install_policies(): the refresh and compression policies of the three continuous
-- aggregates, then the retention setting. Run once per new database; a second run fails
-- because the policies already exist.
CREATE OR REPLACE FUNCTION public.install_policies()
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    PERFORM add_continuous_aggregate_policy('tsdata_minutely',
        start_offset => INTERVAL '2 hours',
        end_offset => INTERVAL '1 minute',
        schedule_interval => INTERVAL '1 minute');
    PERFORM add_continuous_aggregate_policy('tsdata_hourly',
        start_offset => INTERVAL '2 days',
        end_offset => INTERVAL '5 minutes',
        schedule_interval => INTERVAL '1 hour');
    PERFORM add_continuous_aggregate_policy('tsdata_daily',
        start_offset => INTERVAL '30 days',
        end_offset => INTERVAL '30 minutes',
        schedule_interval => INTERVAL '1 day');

    PERFORM add_compression_policy('tsdata_minutely', INTERVAL '1 day');
    PERFORM add_compression_policy('tsdata_hourly', INTERVAL '10 days');
    PERFORM add_compression_policy('tsdata_daily', INTERVAL '60 days');

    PERFORM apply_retention_policy();
END;
$$;
