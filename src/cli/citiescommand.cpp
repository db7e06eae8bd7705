// The companion's cities command: the complete list of a database on standard output.
#include "cli/commands.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/reports.h"
#include "cli/streams.h"
#include "model/coordinate.h"
#include "zipdb/spread.h"
#include "zipdb/workerpool.h"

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
  // The spreads measured by the load's walk, on its threads, as each group
  // ends: in double where that prints and counts the same.
  database.options.WantSpreads = arguments.stats;
  database.options.SpreadOutlierKm = arguments.outlierKm;
  Load(operands[0], database);
  const CompleteList &list = database.loaded.List();
  Output out("-");
  if (!arguments.stats) {
    // The list's parts hold its lines each followed by a line feed.
    for (std::size_t p = 0; p < list.parts(); ++p)
      out.Write(list.PartText(p));
  } else {
    // The list and the spreads follow the index one to one. The lines are
    // made a block at a time on all threads, and written in order.
    const std::vector<GroupSpread> &spreads = database.loaded.Details().Spreads;
    constexpr std::size_t kBlockLines = 8192;
    const std::size_t blocks = (list.size() + kBlockLines - 1) / kBlockLines;
    std::vector<std::string> texts(blocks);
    unsigned threads = arguments.threads != 0 ? arguments.threads : std::thread::hardware_concurrency();
    detail::WorkerPool pool(std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max<std::size_t>(blocks, 1))));
    pool.Run(blocks, [&](std::size_t b, unsigned) {
      std::string &text = texts[b];
      for (std::size_t i = b * kBlockLines; i < std::min(list.size(), (b + 1) * kBlockLines); ++i) {
        const GroupSpread &spread = spreads[i];
        text += list[i].Line;
        text += '\t';
        text += std::to_string(spread.ZipCount);
        text += '\t';
        text += FormatKilometres(spread.MaxDistanceKm);
        text += '\t';
        text += std::to_string(spread.Outliers);
        text += '\n';
      }
    });
    for (const std::string &text : texts)
      out.Write(text);
  }
  out.Close();
  return 0;
}

} // namespace zetrovan::cli
