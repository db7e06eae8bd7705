// The companion's map command: the cities of a list drawn on a map of the United States, as SVG or PNG.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/streams.h"

#if ZETROVAN_WITH_MAP
#include <QGuiApplication>
#include <QSize>

#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#include "model/coordinate.h"
#endif

namespace zetrovan::cli {

#if ZETROVAN_WITH_MAP
namespace {

/// A line on standard error per city of the list that the map cannot show: outside its frames,
/// or found at 0,0 (a database's own line without a location).
void ReportUndrawn(const CityList &list, const MapScene &scene, const std::vector<LookedUpCity> &cities) {
  for (const std::size_t row : scene.Elsewhere) {
    const TCityObj &record = list.selected[row].Record;
    const std::string line = list.name + ": outside the map: " + record.City + ", " + record.StateId + " (" +
                             FormatCoordinate(record.Lat, 0, ".") + "," + FormatCoordinate(record.Long, 0, ".") + ")\n";
    std::fputs(line.c_str(), stderr);
  }
  for (const std::size_t row : scene.NotFound) {
    if (!cities[row].Found)
      continue; // reported with its reason among the misses
    const TCityObj &record = list.selected[row].Record;
    const std::string line =
        list.name + ": at 0,0 in the database, not drawn: " + record.City + ", " + record.StateId + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

} // namespace
#endif

int Map(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 3);
  if (operands.size() != 3)
    throw UsageError{"map takes [DATABASE] CITYLIST OUTPUT"};
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string &outputPath = operands[2];
#if ZETROVAN_WITH_MAP
  if (IsStandardStream(databasePath) && IsStandardStream(cityListPath))
    throw UsageError{"DATABASE and CITYLIST cannot both be standard input (\"-\")"};
  const std::optional<MapPictureFormat> format = MapPictureFormatOf(outputPath);
  if (!format || IsStandardStream(outputPath))
    throw UsageError{"the map is drawn as .svg or .png: OUTPUT must end in one of them, not '" + outputPath + "'"};
  for (const auto &[operand, path] : {std::pair{"DATABASE", databasePath}, std::pair{"CITYLIST", cityListPath}})
    if (!IsStandardStream(path) && SameOutput(path, outputPath))
      throw UsageError{std::string(operand) + " and OUTPUT are the same file '" + outputPath + "'"};
  // The same again by device and inode, standard input included.
  RefuseOutputsOverInputs({{"DATABASE", databasePath}}, {{"CITYLIST", cityListPath}}, {{"OUTPUT", outputPath}});
  if (IsStandardStream(databasePath) || IsStandardStream(cityListPath))
    RequireStandardInput();

  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.options.WantNonStandardKeys = true; // for the reasons of the misses
  // Misses alone are explained: the keys of the cities found are not needed.
  database.options.NonStandardKeysOutsideIndex = true;
  // The lookups take the sort keys that the load makes anyway.
  database.options.KeepSortKeys = true;
  Load(databasePath, database);
  const CityList list = LookUp(cityListPath, database);
  // The misses are explained while the map is drawn: the picture needs only
  // the cities found. Both only read the database and the list. The drawing
  // runs on one thread most of the time, which keeps a processor of its own.
  const unsigned threads = arguments.threads != 0 ? arguments.threads : std::thread::hardware_concurrency();
  std::future<std::vector<LookedUpCity>> explained =
      std::async(std::launch::async, [&] { return Explain(list, database, false, threads > 1 ? threads - 1 : 1); });

  std::vector<const TCityObj *> records;
  records.reserve(list.selected.size());
  for (const SelectedEntry &entry : list.selected.entries())
    records.push_back(&entry.Record);
  const MapScene scene = BuildMapScene(database.loaded.List(), records, arguments.threads);
  MapStyle style;
  style.Backdrop = !arguments.noBackdrop;
  style.Labels = arguments.labels;
  // Fonts come from a QGuiApplication; the companion never opens a window, so whatever the
  // environment asks for, it draws without a display.
  int argc = 3;
  char name[] = "zetrovan-cli", option[] = "-platform", platform[] = "offscreen";
  char *argv[] = {name, option, platform, nullptr};
  // Qt's notes about the environment (no XDG_RUNTIME_DIR, say) are not the companion's to
  // print: standard error gets only its own lines.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "zetrovan-cli: %s\n", message.toLocal8Bit().constData());
  });
  const QGuiApplication application(argc, argv);
  const std::string picture = RenderMapPicture(*format, QSize(arguments.mapWidth, arguments.mapHeight), scene, style,
                                               MapViewport{}, arguments.threads);
  WriteOutput(outputPath, picture);
  const std::vector<LookedUpCity> cities = explained.get();

  // Once the file is written, so that a failure to write is the last word.
  ReportMisses(list.name, cities);
  ReportUndrawn(list, scene, cities);
  std::fprintf(stderr, "%zu %s drawn, %zu not found, %zu outside the map\n", scene.Drawn.size(),
               scene.Drawn.size() == 1 ? "city" : "cities", scene.NotFound.size(), scene.Elsewhere.size());
  return 0;
#else
  (void)databasePath, (void)cityListPath, (void)outputPath;
  throw UsageError{"this zetrovan-cli was built without the map (ZETROVAN_BUILD_MAP)"};
#endif
}

} // namespace zetrovan::cli
