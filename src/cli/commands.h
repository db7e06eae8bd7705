// The companion's commands, one function each: they take the parsed command line and return the exit status.
#pragma once

#include "cli/options.h"

namespace zetrovan::cli {

// Each command counts its operands and refuses what cannot be done as asked
// (standard input read twice, one file written twice) with a UsageError
// before it reads anything; a file that cannot be read or written is a
// FileError that names it. Reports and counts go to standard error once
// every output is written, so that a failure to write is the last word.

/// cities: the complete list of DATABASE on standard output, with --stats
/// the zip count, largest distance and outliers of each city after tabs.
int Cities(const Arguments &arguments);

/// geocode: the cities of CITYLIST with their means in DATABASE, written to
/// OUTPUT as a coordinates file or GeoJSON, with the misses on standard
/// error; with --check only the counts, on standard output. kExitMissing
/// for a city not found with --fail-on-missing.
int Geocode(const Arguments &arguments);

/// enrich: every row of INPUT copied to OUTPUT with the columns of its
/// match; a line on standard error per row not found, found by style or
/// ambiguous, and the counts. A column the header lacks is a UsageError.
/// kExitMissing for a row not found or ambiguous with --fail-on-missing.
int Enrich(const Arguments &arguments);

/// enrich --nearest: every row of INPUT copied to OUTPUT with the city
/// nearest to its point and the distance; a line on standard error per row
/// without a usable point, and the counts. A column the header lacks is a
/// UsageError.
int EnrichNearest(const Arguments &arguments);

/// check-db: the counts and suspicious points of DATABASE on standard
/// output. DATABASE is read twice, so standard input or a pipe is copied
/// first. kExitFindings for a finding with --fail-on-findings.
int CheckDb(const Arguments &arguments);

/// import geonames: a GeoNames dump converted into a database at OUTPUT,
/// each row that cannot be converted reported on standard error by line.
int Import(const Arguments &arguments);

/// diff: the cities added, removed and moved from OLD to NEW, on standard output.
int Diff(const Arguments &arguments);

/// map: the cities of CITYLIST drawn over DATABASE's as an SVG or PNG
/// picture at OUTPUT. In a companion built without the map a UsageError
/// once the operands are counted.
int Map(const Arguments &arguments);

/// zip: the lines of each zip code asked for in DATABASE, with the city
/// mean of each line averaged or why the loader left it out, on standard
/// output. kExitMissing for a zip code not found with --fail-on-missing.
int Zip(const Arguments &arguments);

/// near: the cities (or with --zips the zip codes) nearest to a centre, or
/// all within a radius, nearer first, on standard output. kExitMissing when
/// the centre is not found.
int Near(const Arguments &arguments);

/// distance: the geodesic between two places on standard output.
/// kExitMissing when a place is not found.
int Distance(const Arguments &arguments);

/// matrix: the distances between every two cities of CITYLIST found in
/// DATABASE, written to OUTPUT as CSV a row at a time; the misses on
/// standard error. kExitMissing for a city not found with --fail-on-missing.
int Matrix(const Arguments &arguments);

} // namespace zetrovan::cli
