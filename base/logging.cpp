#include "base/logging.h"

Q_LOGGING_CATEGORY(lcApp, "qlx.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfig, "qlx.config", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLink, "qlx.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSheet, "qlx.sheet", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRun, "qlx.run", QtInfoMsg)
