// The main window: its controls, the start-up load and the handlers of the user's clicks.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/dialogs.h"
#include "textio/fileops.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

class QFrame;
class QLabel;
class QProgressBar;

namespace zetrovan {

class CityListView;
class CompleteListModel;
class MapWindow;
class SelectedListModel;

/// The one window of the program. It asks its Dialogs for paths and answers,
/// calls the core to load, read and save, and shows the results; an error
/// that escapes a handler is shown in an error box and the window stays
/// usable. The settings are read from and written to `settingsPath`; when
/// the start-up load has to ask for a database, the open dialog starts in
/// `databaseFolder` (its own default when empty), and when the settings
/// name no database, the one of the default name in `databaseFolder` is
/// taken (the bare name, found in the current folder, when it is empty).
/// Every file call goes through `fileOps`.
///
/// Beside the clicks, the keyboard has shortcuts: Ctrl+O loads a city list
/// and Ctrl+S saves, as clicks on Memo1 and Memo2 do; F1 opens the user
/// guide as the link does; Shift+F1 shows the About box; Ctrl+Q closes the
/// window as its close box does; Ctrl+M opens the map of the selected cities
/// (MapWindow), or raises it when it is open. The map is a window of its own:
/// this window's layout and events stay as they are.
class TForm1 : public QWidget {
  Q_OBJECT
public:
  TForm1(std::unique_ptr<Dialogs> dialogs, QString settingsPath, QString databaseFolder,
         FileOps &fileOps = SystemFileOps(), QWidget *parent = nullptr);
  ~TForm1() override;

  /// The caption of error boxes: the application title of this executable.
  const QString &applicationTitle() const { return applicationTitle_; }

protected:
  /// The first activation runs the start-up load, once per run.
  bool event(QEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  /// One local file dragged onto the window is accepted; a drop of it runs FormDragDrop.
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  void createControls();
  void createShortcuts();

  /// Runs an event handler; an error escaping it is shown in the error box.
  template <class Handler>
  void run(Handler handler);

  void FormActivate();
  void InListBoxClick();
  void CityLocListBoxClick();
  void CityLocListBoxKeyDown();
  void Memo1Click();
  void Memo2Click();
  void StaticText1Click();
  void aboutBox();
  void closeWindow();
  /// Opens the map window, made at its first opening, or raises it,
  /// restoring it when it is minimised.
  void showMap();
  /// Loads a dropped city list as Memo1Click loads the one chosen, storing
  /// its name; a zip-code database (ClassifyDroppedFile) is refused with a
  /// message, as the database is loaded once, at start.
  void FormDragDrop(const QString &path);
  /// Appends the cities of the list `name` to the selected list.
  void loadCityList(const std::string &name);

  /// Asks whether to delete the selected entry and deletes it on Yes.
  void offerToDeleteSelected();
  void showCityCount();

  /// The database file the start-up load read, with its size and time then.
  struct LoadedFile {
    using Stamp = std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>>;
    std::string Path;
    Stamp When;
  };
  static LoadedFile::Stamp FileStamp(const std::string &path);
  /// The details of the loaded database with its non-standard keys, for the map's reasons:
  /// read again from the file at the first call, if it is still as it was loaded; null when
  /// they cannot be had.
  const LoadDetails *reasonDetails();

  std::unique_ptr<Dialogs> dialogs_;
  QString settingsPath_;
  QString databaseFolder_;
  FileOps &fileOps_;
  QString applicationTitle_;
  ZipDatabase database_;
  LoadedFile loadedDatabase_;
  std::optional<LoadDetails> reasonDetails_;
  bool reasonDetailsAsked_ = false;
  bool activated_ = false;
  bool centred_ = false;

  QLabel *label2_ = nullptr;
  QFrame *panel2_ = nullptr;
  QProgressBar *progressBar1_ = nullptr;
  CityListView *inListBox_ = nullptr;
  CityListView *cityLocListBox_ = nullptr;
  CompleteListModel *completeModel_ = nullptr;
  SelectedListModel *selectedModel_ = nullptr;
  MapWindow *mapWindow_ = nullptr;
};

} // namespace zetrovan
