-- The station's journal: a SQLite file (WAL, synchronous=FULL) in the records folder.
-- Append-only: rows are inserted, never changed or deleted, so any consumer (the workbook
-- writer, the daily CSV log, the plant delivery) follows it with a cursor of its own over
-- readings.seq and fates.id.

-- What this station is: 'station_id' (a UUID made when the journal is created, kept for
-- good), 'schema_version' ('1').
CREATE TABLE IF NOT EXISTS station (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- Every frame a bound tool sent, at its arrival, before anything else is done with it.
CREATE TABLE IF NOT EXISTS readings (
    seq          INTEGER PRIMARY KEY,   -- station sequence: 1, 2, 3 ... without gaps
    reading_id   TEXT NOT NULL UNIQUE,  -- random UUID, lower case, with hyphens
    arrived_utc  TEXT NOT NULL,         -- 'YYYY-MM-DDTHH:MM:SS.mmmZ'
    utc_offset_s INTEGER NOT NULL,      -- the local clock's offset then, seconds east of UTC
    monotonic_ns INTEGER NOT NULL,      -- the steady clock then (orders readings across clock steps)
    item         INTEGER NOT NULL,      -- the tool's row, from 1 as the operator counts; 0 for none
    tool_address TEXT NOT NULL,
    tool_name    TEXT NOT NULL,         -- the row's display name
    frame        BLOB NOT NULL,         -- the notification's bytes as received
    value        TEXT,                  -- the decoded reading as written into a cell; NULL if refused
    unit         TEXT,                  -- 'mm' or 'in'; NULL if refused
    refused      TEXT,                  -- NULL, or why no reading was taken: 'corrupt frame',
                                        -- 'automatic reading not allowed'
    context      TEXT                   -- JSON object or NULL: what the station knew of the reading
                                        -- (e.g. run, part, operator, characteristic, gauge);
                                        -- keys are added, never renamed (see below)
);
-- readings.context keys (each absent when unknown):
--   run             text   the run the reading was taken in
--   part            text   the part's serial or id (typed or scanned)
--   operator        text   the operator's id
--   gauge           text   the tool's gauge id
--   characteristic  object what the row measures: name, nominal, lower, upper (decimal texts, in
--                          unit), unit ('mm'/'in', the limits' unit), decimals (places written)
--   verdict         text   'OK', 'below', 'above' or 'implausible'; absent without limits
--   deviation       text   how far beyond the limit, for 'below' and 'above'
--   sent_value      text   the value as the tool sent it, when it was converted into the row's
--   sent_unit       text   unit ('mm'/'in'); value and unit are then the converted ones
--   calibration_overdue_confirmed  bool  the operator let the tool take part though overdue

-- Every later fate of a reading, in the order it became known.
CREATE TABLE IF NOT EXISTS fates (
    id        INTEGER PRIMARY KEY,      -- 1, 2, 3 ... in append order
    seq       INTEGER NOT NULL REFERENCES readings (seq),
    at_utc    TEXT NOT NULL,            -- 'YYYY-MM-DDTHH:MM:SS.mmmZ'
    fate      TEXT NOT NULL,            -- 'written'      written into workbook/sheet/cell, not yet stored
                                        -- 'saved'        the workbook holding it is durably stored
                                        -- 'not_saved'    the write or the save failed (reason); a later
                                        --                'saved' may still follow
                                        -- 'refused'      can never be stored there (reason)
                                        -- 'not_recorded' meant for no cell (reason)
    workbook  TEXT,                     -- full path, for written/saved/not_saved/refused
    sheet     TEXT,
    cell      TEXT,
    reason    TEXT
);
CREATE INDEX IF NOT EXISTS fates_by_seq ON fates (seq);

-- A workbook's readings, for a run that looks back at what it wrote there.
CREATE INDEX IF NOT EXISTS fates_by_workbook ON fates (workbook);

-- What the station did that is no reading, in the order it happened: a cell left empty on
-- purpose, a gauge overdue for calibration let take part.
CREATE TABLE IF NOT EXISTS events (
    id       INTEGER PRIMARY KEY,       -- 1, 2, 3 ... in append order
    at_utc   TEXT NOT NULL,             -- 'YYYY-MM-DDTHH:MM:SS.mmmZ'
    kind     TEXT NOT NULL,             -- 'skipped'  the row's cell was left empty (skip, next part)
                                        -- 'calibration_overdue_confirmed'  the operator let a tool
                                        --            whose gauge is overdue take part in the run
    item     INTEGER NOT NULL,          -- the tool's row, from 1
    workbook TEXT,                      -- for 'skipped': the cell left empty
    sheet    TEXT,
    cell     TEXT,
    context  TEXT                       -- JSON object or NULL: run, part, operator, gauge ...
);
