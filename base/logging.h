#pragma once

#include <QLoggingCategory>

// One category per subsystem, quiet below warnings by default; switch one on with
// QT_LOGGING_RULES="qlx.link.debug=true" (or "qlx.*.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)   // start-up, hand-off, window, language
Q_DECLARE_LOGGING_CATEGORY(lcConfig) // config.ini
Q_DECLARE_LOGGING_CATEGORY(lcLink)  // discovery, links, frames
Q_DECLARE_LOGGING_CATEGORY(lcSheet) // workbooks, engines, loader
Q_DECLARE_LOGGING_CATEGORY(lcRun)   // runs and reading intake
