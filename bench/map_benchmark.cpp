// zetrovan-bench-map: drawing 10,000 selected cities over the backdrop of the bundled database.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <vector>

#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;

class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

constexpr std::size_t kSelected = 10000;
const QSize kPictureSize(1200, 780);

/// The bundled database and 10,000 of its cities, spread evenly over the index, as a selected
/// list of records.
struct Cities {
  ZipDatabase loaded{KeyOrder::ForUserLocale()};
  std::vector<TCityObj> records;
  std::vector<const TCityObj *> selected;

  Cities() {
    LineReader file(ZETROVAN_BUNDLED_DB);
    NoProgress progress;
    loaded = LoadZipDatabase(file, loaded.Order(), progress);
    records.reserve(kSelected);
    for (std::size_t i = 0; i < kSelected; ++i)
      records.push_back(loaded.Index()[i * loaded.Index().size() / kSelected].Record());
    for (const TCityObj &record : records)
      selected.push_back(&record);
  }
};

const Cities &Bundled() {
  static const Cities cities;
  return cities;
}

/// The projection of the backdrop and of the selected cities.
void BuildScene(benchmark::State &state) {
  const Cities &cities = Bundled();
  for (auto _ : state) {
    MapScene scene = BuildMapScene(cities.loaded.List(), cities.selected);
    benchmark::DoNotOptimize(scene.Drawn.data());
  }
  const MapScene scene = BuildMapScene(cities.loaded.List(), cities.selected);
  state.counters["backdrop"] = static_cast<double>(scene.Backdrop.size());
  state.counters["drawn"] = static_cast<double>(scene.Drawn.size());
}
BENCHMARK(BuildScene)->Unit(benchmark::kMillisecond);

/// One frame of the window: the scene painted into an image of 1200 by 780, with or without
/// labels, one entry highlighted.
void PaintFrame(benchmark::State &state) {
  const Cities &cities = Bundled();
  const MapScene scene = BuildMapScene(cities.loaded.List(), cities.selected);
  MapStyle style;
  style.Labels = state.range(0) != 0;
  style.HighlightedRow = kSelected / 2;
  QImage image(kPictureSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    PaintMap(painter, QRectF(QPointF(0, 0), QSizeF(kPictureSize)), scene, style, MapViewport{});
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["labels"] = static_cast<double>(
      PlaceMapLabels(scene, style, MapViewport{}, QRectF(QPointF(0, 0), QSizeF(kPictureSize)), QFont()).size());
}
BENCHMARK(PaintFrame)->ArgName("labels")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// What the companion does after the load: the scene built, painted with labels and encoded
/// as a picture file in memory (PNG 0, SVG 1).
void RenderPicture(benchmark::State &state) {
  const Cities &cities = Bundled();
  const MapPictureFormat format = state.range(0) == 0 ? MapPictureFormat::kPng : MapPictureFormat::kSvg;
  MapStyle style;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const MapScene scene = BuildMapScene(cities.loaded.List(), cities.selected);
    bytes = RenderMapPicture(format, kPictureSize, scene, style, MapViewport{}).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(RenderPicture)->ArgName("svg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // Fonts for the labels come from a QGuiApplication, here without a display.
  int qtArgc = 3;
  char name[] = "zetrovan-bench-map", option[] = "-platform", platform[] = "offscreen";
  char *qtArgv[] = {name, option, platform, nullptr};
  const QGuiApplication application(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
