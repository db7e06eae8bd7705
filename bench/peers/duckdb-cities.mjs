// The companion's `cities` query in DuckDB: the STANDARD lines of a zip-code database, grouped
// by city and state, the mean latitude and longitude of each group, ordered by city and state
// without regard to case; one line per city written to standard output as
// "CITY, ST (lat,long)" with 3 decimals.
//
//   node duckdb-cities.mjs FILE [THREADS]
//
// THREADS (default: DuckDB's own, all cores) sets DuckDB's thread count. The file has no
// header; its fields are zip, latitude, longitude, city, state, time zone and type, quoted
// with '"'. A line that is short of fields gets NULLs and fails the filter; a latitude or
// longitude that is no number makes the line unusable, as for the companion.
import { DuckDBInstance } from '@duckdb/node-api';

const [file, threads] = process.argv.slice(2);
if (!file) {
  process.stderr.write('usage: node duckdb-cities.mjs FILE [THREADS]\n');
  process.exit(2);
}

const options = threads ? { threads: String(threads) } : {};
const instance = await DuckDBInstance.create(':memory:', options);
const connection = await instance.connect();

const quoted = `'${file.replaceAll("'", "''")}'`;
const reader = await connection.runAndReadAll(`
  SELECT printf('%s, %s (%.3f,%.3f)', city, state, avg(lat), avg(lon)) AS line
  FROM (
    SELECT city, state, TRY_CAST(lat AS DOUBLE) AS lat, TRY_CAST(lon AS DOUBLE) AS lon
    FROM read_csv(${quoted}, header = false, delim = ',', quote = '"', escape = '"',
                  null_padding = true, auto_detect = false,
                  columns = {'zip': 'VARCHAR', 'lat': 'VARCHAR', 'lon': 'VARCHAR', 'city': 'VARCHAR',
                             'state': 'VARCHAR', 'timezone': 'VARCHAR', 'type': 'VARCHAR'})
    WHERE type = 'STANDARD' AND city <> '' AND state <> ''
      -- DuckDB's cast takes trailing blanks, the loader's number rule does not.
      AND NOT ends_with(lat, ' ') AND NOT ends_with(lon, ' ')
  )
  WHERE lat IS NOT NULL AND lon IS NOT NULL
  GROUP BY city, state
  ORDER BY city COLLATE NOCASE, state COLLATE NOCASE`);

const lines = reader.getRows().map((row) => row[0]);
lines.push('');
process.stdout.write(lines.join('\n'));
