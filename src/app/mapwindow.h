// The map window: the selected cities on a map of the complete list, and those the map cannot show.
#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "textio/fileops.h"
#include "zipdb/zipdatabase.h"

class QItemSelectionModel;
class QLabel;
class QListWidget;

namespace zetrovan {

class CityMatcher;
class CompleteListModel;
class MapView;
class PointIndex;
class SelectedListModel;

/// A window of its own beside the main window, kept in step with it. Every
/// city of the complete list is a grey point; every entry of the selected
/// list a coloured one, named in a tooltip and, where there is room, on a
/// label; the entry selected in the selected list is highlighted. Entries at
/// exactly 0,0 (cities not found) are not drawn but listed beside the map
/// with the reason they were not found; entries outside the lower 48,
/// Alaska and Hawaii are listed as elsewhere. A change of the selected list
/// (appends, deletions, updates) or of its selection shows at once while the
/// window is visible, and when it is next shown otherwise; a new complete
/// list (a reset of its model) redraws the backdrop.
///
/// The status line under the summary gives the geodesic from the highlighted
/// entry to the point under the pointer, and the "Nearest cities" list the
/// cities of the complete list nearest to the highlighted entry (its own city
/// left out), nearer first, each with its distance; the index of the cities
/// is built the first time it is needed, and again after a new complete list.
///
/// Ctrl+S saves the view as a PNG or SVG picture of the map's size, the
/// format by the suffix of the name chosen in `dialogs`' save dialog; an
/// error is shown in `dialogs`' error box captioned `applicationTitle`, as
/// the main window shows its own. Ctrl+W closes the window. Closing it does
/// not keep the program running.
///
/// `database` holds the complete list and the index that the reasons are
/// taken from. `reasonDetails` is asked once, when the first city not found
/// needs its reason, for details with the load's non-standard keys; without
/// them (a null answer) no city is found to have only non-standard zip codes.
/// Pictures are written through `fileOps`. Everything passed in must outlive
/// the window.
class MapWindow : public QWidget {
  Q_OBJECT
public:
  MapWindow(const ZipDatabase &database, std::function<const LoadDetails *()> reasonDetails,
            const CompleteListModel &completeList, const SelectedListModel &selected,
            const QItemSelectionModel &selection, Dialogs &dialogs, QString applicationTitle,
            FileOps &fileOps = SystemFileOps(), QWidget *parent = nullptr);
  ~MapWindow() override;

  MapView &view() const { return *view_; }

protected:
  void showEvent(QShowEvent *event) override;

private:
  void createControls();
  void createShortcuts();

  /// Runs an event handler; an error escaping it is shown in the error box.
  template <class Handler>
  void run(Handler handler);

  /// Rebuilds the scene and the lists now when the window is visible, else when it is next shown.
  void refresh();
  void rebuild();
  void showHighlight();
  /// The status line for the pointer at `position` of the view; nothing off the map.
  void showPointer(std::optional<QPointF> position);
  void showNearest();
  /// The entry highlighted in the selected list, if any.
  std::optional<std::size_t> highlightedRow() const;
  /// "Dallas, OK: not in this state (GA, …)": why the entry of `row` was not found.
  QString notFoundLine(std::size_t row) const;
  void savePicture();

  const ZipDatabase &database_;
  std::function<const LoadDetails *()> reasonDetails_;
  const SelectedListModel &selected_;
  const QItemSelectionModel &selection_;
  Dialogs &dialogs_;
  QString applicationTitle_;
  FileOps &fileOps_;
  /// Made when the first city not found needs its reason, dropped when the complete list changes.
  mutable std::unique_ptr<CityMatcher> matcher_;
  /// Made when the nearest cities are first asked for, dropped when the complete list changes.
  std::unique_ptr<PointIndex> cityIndex_;
  std::optional<QPointF> pointer_;
  bool stale_ = true;
  QString lastPicture_;

  MapView *view_ = nullptr;
  QLabel *summary_ = nullptr;
  QListWidget *notFoundList_ = nullptr;
  QListWidget *elsewhereList_ = nullptr;
  QLabel *pointerStatus_ = nullptr;
  QListWidget *nearestList_ = nullptr;
};

} // namespace zetrovan
