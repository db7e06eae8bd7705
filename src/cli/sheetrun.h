// What the two forms of enrich share: the checks of their operands and the reading of a sheet.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "sheet/csv.h"
#include "sheet/enrich.h"

namespace zetrovan::cli {

/// Refuses, as a UsageError, DATABASE and INPUT both on standard input and an
/// OUTPUT that is one of the inputs; makes sure the standard streams named
/// can be used.
void CheckSheetOperands(const std::string &databasePath, const std::string &inputPath, const std::string &outputPath);

/// The header row as --header and --no-header say (a UsageError when both
/// are given), else found from the first row.
HeaderMode SheetHeaderMode(const Arguments &arguments);

/// Writes a part of the output.
using SheetWriter = std::function<void(std::string_view)>;

/// Opens INPUT (a file, or "-" for standard input) and OUTPUT, and hands
/// `run` a CSV reader of INPUT and a writer of OUTPUT. Without a delimiter
/// given, `delimiter` becomes the one the first line uses, reported through
/// `report` when it is not the comma. An error of the reading names INPUT; a
/// column the sheet lacks is a UsageError. OUTPUT is closed once `run` is done.
void RunOnSheet(const std::string &inputPath, const std::string &outputPath, char &delimiter, bool delimiterGiven,
                const std::function<void(std::string_view)> &report,
                const std::function<void(CsvReader &, const SheetWriter &)> &run);

/// The name INPUT's notes and errors go by.
std::string SheetName(const std::string &inputPath);

} // namespace zetrovan::cli
