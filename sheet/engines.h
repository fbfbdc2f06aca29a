#pragma once

#include "sheet/spreadsheet.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Spreadsheet engines by name, so the engine of a run can be chosen at run time. The
// built-in .xlsx engine is always there as "xlsx"; another engine (a live office suite)
// registers itself at start-up, before any run or load.
namespace sheet {

inline QString xlsx_engine() { return QStringLiteral("xlsx"); }
// The live LibreOffice Calc engine (sheet/calc), registered where it can be started.
inline QString calc_engine() { return QStringLiteral("calc"); }

using EngineFactory = std::function<std::unique_ptr<Application>()>;

// A second registration under one name replaces the first. patterns: the workbook files
// the engine writes, as file dialog patterns ("*.ods").
void register_engine(const QString &name, EngineFactory factory,
                     const QStringList &patterns = QStringList());
QStringList engine_names(); // "xlsx" first, then in registration order

// A new application of the named engine, living on the calling thread (the loader thread
// makes its own); null for a name that is not registered.
std::unique_ptr<Application> create_application(const QString &engine);

// The workbook files the named engine writes ("*.xlsx", "*.xlsm" for the built-in one);
// empty for a name that is not registered.
QStringList workbook_patterns(const QString &engine);
// Whether the file's name matches one of them, in any letter case.
bool engine_writes(const QString &engine, const QString &path);

} // namespace sheet
