-- The plant's quality record in PostgreSQL (15 or later): the stations' readings, their
-- fates, a role for stations and one for quality engineers, and the views they read.
-- Run once by the database's owner:  psql -d quality -f plant.sql  (it may be run again).
-- Then register each station (see the README):
--   CREATE ROLE station_a LOGIN PASSWORD '...' IN ROLE qlx_station;
--   INSERT INTO plant.stations (station_id, role_name, station_name)
--     VALUES ('<the station id QLX shows>', 'station_a', 'Line 3 / bench 2');

DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qlx_station') THEN
    CREATE ROLE qlx_station NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qlx_quality') THEN
    CREATE ROLE qlx_quality NOLOGIN;
  END IF;
END $$;

CREATE SCHEMA IF NOT EXISTS plant;
REVOKE ALL ON SCHEMA plant FROM PUBLIC;
GRANT USAGE ON SCHEMA plant TO qlx_station, qlx_quality;

-- One row per station: which login role delivers for it, and how far its delivery has
-- committed (the station goes on from here after any doubt).
CREATE TABLE IF NOT EXISTS plant.stations (
    station_id     uuid PRIMARY KEY,
    role_name      name NOT NULL,
    station_name   text,
    delivered_seq  bigint NOT NULL DEFAULT 0,
    delivered_fate bigint NOT NULL DEFAULT 0,
    delivered_at   timestamptz
);

-- Every reading of every station, once: its UUID is the key.
CREATE TABLE IF NOT EXISTS plant.readings (
    reading_id   uuid PRIMARY KEY,
    station_id   uuid NOT NULL REFERENCES plant.stations,
    seq          bigint NOT NULL,          -- the station's sequence: 1, 2, 3 ... without gaps
    arrived_utc  timestamptz NOT NULL,
    utc_offset_s integer NOT NULL,         -- the station's local offset then, seconds east of UTC
    item         integer NOT NULL,         -- the tool's row at the station, from 1
    tool_address text NOT NULL,
    tool_name    text NOT NULL,
    value        text,                     -- as written into the cell; NULL when refused
    value_num    numeric GENERATED ALWAYS AS
                   (CASE WHEN value ~ '^[-+]?[0-9]+(\.[0-9]+)?$' THEN value::numeric END) STORED,
    unit         text,                     -- 'mm' or 'in'
    refused      text,                     -- why no reading was taken, or NULL
    context      jsonb,                    -- run, operator, part, characteristic ... as known
    received_at  timestamptz NOT NULL DEFAULT now(),
    UNIQUE (station_id, seq)
);
CREATE INDEX IF NOT EXISTS readings_by_time ON plant.readings (arrived_utc);
CREATE INDEX IF NOT EXISTS readings_by_tool ON plant.readings (station_id, tool_address, seq);

-- What became of each reading (written, saved, not saved, refused, not recorded), in the
-- order the station learnt it.
CREATE TABLE IF NOT EXISTS plant.fates (
    station_id uuid NOT NULL REFERENCES plant.stations,
    fate_id    bigint NOT NULL,
    seq        bigint NOT NULL,
    at_utc     timestamptz NOT NULL,
    fate       text NOT NULL,
    workbook   text,
    sheet      text,
    cell       text,
    reason     text,
    PRIMARY KEY (station_id, fate_id)
);
CREATE INDEX IF NOT EXISTS fates_by_reading ON plant.fates (station_id, seq);

-- Stations insert their own rows and raise their own mark; they read nothing else, change
-- or delete nothing. Quality engineers read everything and change nothing.
REVOKE ALL ON plant.stations, plant.readings, plant.fates FROM PUBLIC;
GRANT SELECT ON plant.stations TO qlx_station;
GRANT UPDATE (delivered_seq, delivered_fate, delivered_at) ON plant.stations TO qlx_station;
GRANT INSERT ON plant.readings, plant.fates TO qlx_station;
GRANT SELECT ON plant.stations, plant.readings, plant.fates TO qlx_quality;

ALTER TABLE plant.stations ENABLE ROW LEVEL SECURITY;
ALTER TABLE plant.readings ENABLE ROW LEVEL SECURITY;
ALTER TABLE plant.fates ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS own_station ON plant.stations;
CREATE POLICY own_station ON plant.stations TO qlx_station
    USING (role_name = current_user) WITH CHECK (role_name = current_user);
DROP POLICY IF EXISTS own_readings ON plant.readings;
CREATE POLICY own_readings ON plant.readings FOR INSERT TO qlx_station
    WITH CHECK (station_id IN (SELECT station_id FROM plant.stations WHERE role_name = current_user));
DROP POLICY IF EXISTS own_fates ON plant.fates;
CREATE POLICY own_fates ON plant.fates FOR INSERT TO qlx_station
    WITH CHECK (station_id IN (SELECT station_id FROM plant.stations WHERE role_name = current_user));
-- Earlier versions let stations read their own keys; nothing needs that now.
DROP POLICY IF EXISTS own_reading_keys ON plant.readings;
DROP POLICY IF EXISTS own_fate_keys ON plant.fates;
DROP POLICY IF EXISTS quality_reads ON plant.stations;
CREATE POLICY quality_reads ON plant.stations FOR SELECT TO qlx_quality USING (true);
DROP POLICY IF EXISTS quality_reads ON plant.readings;
CREATE POLICY quality_reads ON plant.readings FOR SELECT TO qlx_quality USING (true);
DROP POLICY IF EXISTS quality_reads ON plant.fates;
CREATE POLICY quality_reads ON plant.fates FOR SELECT TO qlx_quality USING (true);

-- Views for the quality engineer (a spreadsheet's or a dashboard's data source).
-- Each reading with the station's name and its last known fate and cell.
CREATE OR REPLACE VIEW plant.readings_with_fate AS
SELECT r.reading_id, r.station_id, s.station_name, r.seq, r.arrived_utc,
       (r.arrived_utc AT TIME ZONE 'UTC') + make_interval(secs => r.utc_offset_s) AS arrived_local,
       r.item, r.tool_address, r.tool_name, r.value, r.value_num, r.unit, r.refused, r.context,
       f.fate, f.workbook, f.sheet, f.cell, f.reason, f.at_utc AS fate_at
FROM plant.readings r
JOIN plant.stations s USING (station_id)
LEFT JOIN LATERAL (
    SELECT fate, workbook, sheet, cell, reason, at_utc FROM plant.fates x
    WHERE x.station_id = r.station_id AND x.seq = r.seq ORDER BY x.fate_id DESC LIMIT 1) f ON true;

-- Readings per station and local day.
CREATE OR REPLACE VIEW plant.readings_per_station_day AS
SELECT r.station_id, s.station_name,
       ((r.arrived_utc AT TIME ZONE 'UTC') + make_interval(secs => r.utc_offset_s))::date AS day,
       count(*) AS readings, count(*) FILTER (WHERE r.refused IS NOT NULL) AS refused,
       count(DISTINCT r.tool_address) AS tools, min(r.arrived_utc) AS first_at, max(r.arrived_utc) AS last_at
FROM plant.readings r JOIN plant.stations s USING (station_id)
GROUP BY 1, 2, 3;

-- Readings per tool (and unit), with their spread.
CREATE OR REPLACE VIEW plant.readings_per_tool AS
SELECT r.station_id, s.station_name, r.tool_address, max(r.tool_name) AS tool_name, r.unit,
       count(*) AS readings, min(r.value_num) AS min_value, max(r.value_num) AS max_value,
       avg(r.value_num) AS mean_value, stddev_samp(r.value_num) AS stddev_value,
       min(r.arrived_utc) AS first_at, max(r.arrived_utc) AS last_at
FROM plant.readings r JOIN plant.stations s USING (station_id)
WHERE r.refused IS NULL
GROUP BY 1, 2, 3, 5;

-- The latest reading of each tool.
CREATE OR REPLACE VIEW plant.latest_per_tool AS
SELECT DISTINCT ON (r.station_id, r.tool_address)
       r.station_id, s.station_name, r.tool_address, r.tool_name, r.value, r.value_num, r.unit,
       r.arrived_utc, r.seq, r.reading_id
FROM plant.readings r JOIN plant.stations s USING (station_id)
WHERE r.refused IS NULL
ORDER BY r.station_id, r.tool_address, r.seq DESC;

GRANT SELECT ON plant.readings_with_fate, plant.readings_per_station_day, plant.readings_per_tool,
    plant.latest_per_tool TO qlx_quality;
