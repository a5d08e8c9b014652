-- The flashdesk plant database: the serial numbers every station of the
-- plant takes, and one row for every board and attempt they flash.
--
-- `flashdesk-cli database init` runs this file (each statement creates only
-- what is missing, so it can run again at any time) and then adds the
-- counter row of the product it is given. A database administrator may run
-- it by hand instead; it is written in the SQL that PostgreSQL and SQLite
-- both take. Schema version 1.

-- The schema's version: one row.
CREATE TABLE IF NOT EXISTS flashdesk_schema (
  version INTEGER NOT NULL
);
INSERT INTO flashdesk_schema (version)
  SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM flashdesk_schema);

-- One row per product. For source 'counter', next_serial is the next serial
-- number to give: a station takes it and adds one in a single transaction
-- (UPDATE, then SELECT, then COMMIT) before it writes the board, so no
-- number is ever given twice. For source 'list', next_serial is the
-- position in flashdesk_serial_list of the next value to give.
CREATE TABLE IF NOT EXISTS flashdesk_counter (
  product VARCHAR(64) NOT NULL PRIMARY KEY,
  next_serial BIGINT NOT NULL,
  source VARCHAR(8) NOT NULL DEFAULT 'counter'
);

-- Values given by the plant (MAC addresses, keys, labels printed in
-- advance), each given once, in the order of position (1, 2, ...). used_by
-- names the station and host that took it.
CREATE TABLE IF NOT EXISTS flashdesk_serial_list (
  product VARCHAR(64) NOT NULL,
  position BIGINT NOT NULL,
  value VARCHAR(64) NOT NULL,
  used_by VARCHAR(255),
  PRIMARY KEY (product, position),
  UNIQUE (product, value)
);

-- One row per board and attempt, as in the station's production log.
-- attempt_id is unique to the attempt: a row sent twice (its commit's
-- answer lost) is refused the second time, so each attempt is here once.
CREATE TABLE IF NOT EXISTS flashdesk_attempt (
  attempt_id VARCHAR(64) NOT NULL PRIMARY KEY,
  station VARCHAR(255) NOT NULL,
  host VARCHAR(255) NOT NULL,
  started_at VARCHAR(32) NOT NULL,
  port VARCHAR(255) NOT NULL,
  board INTEGER NOT NULL,
  attempt INTEGER NOT NULL,
  result VARCHAR(16) NOT NULL,
  ok INTEGER NOT NULL,
  exit_status INTEGER NOT NULL,
  device_id BIGINT,
  version VARCHAR(64),
  flash_size BIGINT,
  device_name VARCHAR(255),
  image VARCHAR(1024),
  sha256 VARCHAR(64),
  product VARCHAR(64),
  serial VARCHAR(64),
  serial_spent INTEGER,
  serial_kept INTEGER,
  steps VARCHAR(255),
  seconds DOUBLE PRECISION,
  outcome VARCHAR(255),
  failure VARCHAR(2000)
);

-- The rights a station needs, for a role of its own (PostgreSQL):
--   GRANT SELECT ON flashdesk_schema TO station;
--   GRANT SELECT, UPDATE ON flashdesk_counter, flashdesk_serial_list TO station;
--   GRANT INSERT, SELECT (attempt_id) ON flashdesk_attempt TO station;
