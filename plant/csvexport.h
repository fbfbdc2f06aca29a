#pragma once
#include "plant/plantsettings.h"

#include <QDateTime>
#include <QString>

class QIODevice;

namespace plant {

// A CSV of the readings that arrived in [from, to) (UTC), one line each with the reading's
// last known fate and cell, for those without a database client: from the station's own
// journal, or from the plant database (any station the user may read). Empty when it
// worked, else why not.
QString export_journal_csv(const QString &journal_path, const QDateTime &from, const QDateTime &to, QIODevice *out);
QString export_database_csv(const DatabaseSettings &settings, const QDateTime &from, const QDateTime &to, QIODevice *out);

// "2027-01-02", "2027-01-02T08:00", "2027-01-02T08:00:00Z" ...: local time unless marked UTC.
QDateTime parse_export_time(const QString &text);

} // namespace plant
