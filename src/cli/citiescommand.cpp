// The companion's cities command: the complete list of a database on standard output.
#include "cli/commands.h"

#include <string>
#include <vector>

#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/streams.h"
#include "cli/terminalprogress.h"
#include "model/coordinate.h"
#include "zipdb/spread.h"

namespace zetrovan::cli {

int Cities(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 1);
  if (operands.size() != 1)
    throw UsageError{"cities takes one DATABASE, or none"};
  RequireStandardOutput();
  RefuseOutputsOverInputs({{"DATABASE", operands[0]}}, {}, {{"OUTPUT", "-"}});
  if (arguments.decimalPoint)
    SetDecimalSeparator(*arguments.decimalPoint);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.wantProvenance = arguments.stats;
  database.keepMembers = arguments.stats;
  Load(operands[0], database);
  // The outliers before the output, so that the bar never stands between its lines.
  std::vector<std::size_t> outliers;
  if (arguments.stats) {
    TerminalProgress counting = TerminalProgress::ForStandardError("Counting outliers");
    // On the load's threads, in double where that counts the same.
    for (const GroupSpread &spread :
         SpreadsOfEntries(database.loaded, arguments.outlierKm, arguments.threads, &counting))
      outliers.push_back(spread.Outliers);
  }
  Output out("-");
  std::string line;
  for (std::size_t i = 0; i < database.loaded.List().size(); ++i) {
    line = database.loaded.List()[i].Line;
    if (arguments.stats) {
      // The list and the provenance follow the index one to one.
      const CityProvenance &provenance = database.provenance[i];
      line += '\t' + std::to_string(provenance.ZipCount) + '\t' + FormatKilometres(provenance.MaxDistanceKm);
      line += '\t' + std::to_string(outliers[i]);
    }
    line += '\n';
    out.Write(line);
  }
  out.Close();
  return 0;
}

} // namespace zetrovan::cli
