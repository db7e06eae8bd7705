// The companion's jobs as DuckDB queries, each writing its result to a file with COPY, as a
// user of DuckDB would: no row passes through JavaScript.
//
//   node duckdb-jobs.mjs [--threads N] cities   DATABASE OUTPUT
//   node duckdb-jobs.mjs [--threads N] geocode  DATABASE CITYLIST OUTPUT
//   node duckdb-jobs.mjs [--threads N] enrich   DATABASE SHEET.csv OUTPUT
//   node duckdb-jobs.mjs [--threads N] diff     OLD NEW OUTPUT
//
// --threads sets DuckDB's thread count (default: its own, all cores).
//
// A DATABASE has no header; its fields are zip, latitude, longitude, city, state, time zone and
// type, quoted with '"'. Its usable lines are those of type STANDARD with a city, a state and
// two numbers (without the trailing blanks DuckDB's cast would take and the companion does
// not); a city is a group of them by city and state, at the mean latitude and longitude.
//
// - cities: one CSV line per city, city, state, latitude and longitude with 3 decimals,
//   ordered by city and state without regard to case (the companion's `cities`);
// - geocode: the CITYLIST (CITY,ST lines) joined with the cities without regard to case,
//   CSV lines city, state, latitude, longitude ("%7.3f", 0 for a city not found), in the
//   list's order (the companion's `geocode`, which also explains each city not found);
// - enrich: the SHEET (a header, then id, city, state, note) LEFT JOINed with the cities,
//   the sheet's columns and latitude, longitude, status (found or not-found), matched_city,
//   zip_count and spread_km (the largest great-circle distance from one of the city's zip
//   codes to its mean), in the sheet's order (the companion's `enrich`);
// - diff: the cities of OLD and NEW in a FULL OUTER JOIN, those added, removed, or moved
//   more than 1 km, as CSV with the old and new coordinates and the distance (the
//   companion's `diff --format csv`).
import { DuckDBInstance } from '@duckdb/node-api';

const usage = () => {
  process.stderr.write('usage: node duckdb-jobs.mjs [--threads N] cities|geocode|enrich|diff FILE... OUTPUT\n');
  process.exit(2);
};

const args = process.argv.slice(2);
let threads;
if (args[0] === '--threads') {
  threads = args[1];
  args.splice(0, 2);
}
const [job, ...files] = args;
const arity = { cities: 2, geocode: 3, enrich: 3, diff: 3 };
if (!(job in arity) || files.length !== arity[job]) usage();

const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

// The usable lines of a database.
const zipLines = (file) => `(
  SELECT city, state, TRY_CAST(lat AS DOUBLE) AS lat, TRY_CAST(lon AS DOUBLE) AS lon
  FROM read_csv(${quoted(file)}, header = false, delim = ',', quote = '"', escape = '"',
                null_padding = true, auto_detect = false,
                columns = {'zip': 'VARCHAR', 'lat': 'VARCHAR', 'lon': 'VARCHAR', 'city': 'VARCHAR',
                           'state': 'VARCHAR', 'timezone': 'VARCHAR', 'type': 'VARCHAR'})
  WHERE type = 'STANDARD' AND city <> '' AND state <> ''
    AND NOT ends_with(lat, ' ') AND NOT ends_with(lon, ' ')
    AND TRY_CAST(lat AS DOUBLE) IS NOT NULL AND TRY_CAST(lon AS DOUBLE) IS NOT NULL)`;

// The cities of a database, with their zip counts.
const cities = (file) => `(
  SELECT city, state, avg(lat) AS lat, avg(lon) AS lon, count(*) AS zips,
         lower(city) AS city_key, lower(state) AS state_key
  FROM ${zipLines(file)} GROUP BY city, state)`;

// The great-circle distance in km of two points in degrees.
const km = (lat1, lon1, lat2, lon2) =>
  `2 * 6371.0088 * asin(sqrt(pow(sin(radians(${lat2} - ${lat1}) / 2), 2) +
     cos(radians(${lat1})) * cos(radians(${lat2})) * pow(sin(radians(${lon2} - ${lon1}) / 2), 2)))`;

const output = quoted(files[files.length - 1]);
const queries = {
  cities: ([db]) => `
    COPY (SELECT city, state, printf('%.3f', lat), printf('%.3f', lon) FROM ${cities(db)}
          ORDER BY city COLLATE NOCASE, state COLLATE NOCASE)
    TO ${output} (HEADER false)`,
  geocode: ([db, list]) => `
    COPY (
      SELECT l.city, l.state, printf('%7.3f', coalesce(c.lat, 0)), printf('%7.3f', coalesce(c.lon, 0))
      FROM (SELECT row_number() OVER () AS n, trim(city) AS city, trim(state) AS state
            FROM read_csv(${quoted(list)}, header = false, delim = ',', quote = '"', auto_detect = false,
                          null_padding = true, columns = {'city': 'VARCHAR', 'state': 'VARCHAR'})) AS l
      LEFT JOIN ${cities(db)} AS c ON lower(l.city) = c.city_key AND lower(l.state) = c.state_key
      ORDER BY l.n)
    TO ${output} (HEADER false)`,
  enrich: ([db, sheet]) => `
    COPY (
      WITH zl AS MATERIALIZED ${zipLines(db)},
      means AS (SELECT city, state, avg(lat) AS lat, avg(lon) AS lon, count(*) AS zips FROM zl GROUP BY city, state),
      spread AS (
        SELECT z.city, z.state, any_value(m.lat) AS lat, any_value(m.lon) AS lon, any_value(m.zips) AS zips,
               max(${km('z.lat', 'z.lon', 'm.lat', 'm.lon')}) AS km,
               lower(z.city) AS city_key, lower(z.state) AS state_key
        FROM zl AS z JOIN means AS m ON z.city = m.city AND z.state = m.state
        GROUP BY z.city, z.state),
      rows AS (
        SELECT row_number() OVER () AS n, *
        FROM read_csv(${quoted(sheet)}, header = true, delim = ',', quote = '"', escape = '"', all_varchar = true))
      SELECT r.id, r.city, r.state, r.note,
             CASE WHEN s.city IS NULL THEN NULL ELSE printf('%.3f', s.lat) END AS latitude,
             CASE WHEN s.city IS NULL THEN NULL ELSE printf('%.3f', s.lon) END AS longitude,
             CASE WHEN s.city IS NULL THEN 'not-found' ELSE 'found' END AS status,
             s.city AS matched_city, s.zips AS zip_count,
             CASE WHEN s.city IS NULL THEN NULL ELSE printf('%.1f', s.km) END AS spread_km
      FROM rows AS r LEFT JOIN spread AS s ON lower(trim(r.city)) = s.city_key AND lower(trim(r.state)) = s.state_key
      ORDER BY r.n)
    TO ${output} (HEADER true)`,
  diff: ([oldDb, newDb]) => `
    COPY (
      SELECT CASE WHEN o.city IS NULL THEN 'added' WHEN n.city IS NULL THEN 'removed' ELSE 'moved' END AS change,
             coalesce(n.city, o.city) AS city, coalesce(n.state, o.state) AS state,
             o.lat AS old_latitude, o.lon AS old_longitude, n.lat AS new_latitude, n.lon AS new_longitude,
             ${km('o.lat', 'o.lon', 'n.lat', 'n.lon')} AS distance_km
      FROM ${cities(oldDb)} AS o FULL OUTER JOIN ${cities(newDb)} AS n
        ON o.city_key = n.city_key AND o.state_key = n.state_key
      WHERE o.city IS NULL OR n.city IS NULL OR ${km('o.lat', 'o.lon', 'n.lat', 'n.lon')} > 1
      ORDER BY change, distance_km DESC, city COLLATE NOCASE, state COLLATE NOCASE)
    TO ${output} (HEADER true)`,
};

const instance = await DuckDBInstance.create(':memory:', threads ? { threads: String(threads) } : {});
const connection = await instance.connect();
await connection.run(queries[job](files));
