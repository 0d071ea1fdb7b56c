#pragma once

// A small plant's worth of configuration rows and raw samples, for the harness pictures and the
// end-to-end test: 2 units, 2 metrics, 1 source, 4 tags and 4 x 240 samples of good quality (256) a minute apart
// ending at the start of the current hour (about four hours, several chunks).
namespace zelq::helmframe {

inline constexpr const char* SAMPLE_DATA_SQL = R"SQL(
INSERT INTO units (unit_name, unit_name_zh, description) VALUES
  ('degC', '摄氏度', '{"symbol": "°C"}'),
  ('kPa', '千帕', '{"symbol": "kPa"}');
INSERT INTO metrics (metric_name, metric_name_zh, unit_id, description) VALUES
  ('temperature', '温度', 1, '{"range": [0, 120]}'),
  ('pressure', '压力', 2, '{"range": [80, 200]}');
INSERT INTO sources (source_name, source_type, interval_msec, status, protocol, endpoint) VALUES
  ('boiler-plc', 'plc', 1000, 'active', 'modbus', 'tcp://10.0.0.17:502');
INSERT INTO tags (tag_name, description, metric_id, source_id, source_tagname) VALUES
  ('boiler.inlet.temp', '{"位置": "锅炉进水口"}', 1, 1, 'AI_01'),
  ('boiler.outlet.temp', '{"位置": "锅炉出水口"}', 1, 1, 'AI_02'),
  ('boiler.drum.pressure', '{"位置": "汽包"}', 2, 1, 'AI_03'),
  ('feedwater.pressure', '{"位置": "给水泵出口"}', 2, 1, 'AI_04');
INSERT INTO tsdata (time_stamp, tag_id, value, value_quality)
SELECT date_trunc('hour', now()) - make_interval(mins => minute), tag,
       round((CASE WHEN tag <= 2 THEN 60 + 20 * tag ELSE 100 + 30 * (tag - 2) END
              + 5 * sin(minute / 15.0 + tag))::numeric, 2), 256
FROM generate_series(1, 240) AS minute, generate_series(1, 4) AS tag;
)SQL";

}  // namespace zelq::helmframe
