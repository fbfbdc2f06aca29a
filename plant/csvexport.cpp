#include "plant/csvexport.h"

#include "plant/databasedelivery.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace plant {

namespace {
const char *const header =
    "arrived_utc,utc_offset_s,station_id,seq,reading_id,item,tool_address,tool_name,value,unit,"
    "refused,fate,workbook,sheet,cell,reason\n";

// RFC 4180: a field with a comma, quote or line break is quoted, its quotes doubled. A
// leading = + - @ would make a spreadsheet run it as a formula: such text gets a ' first,
// except a plain number (a negative reading stays a number).
QByteArray field(const QByteArray &v)
{
    QByteArray out = v;
    if (!out.isEmpty() && QByteArray("=+-@\t\r").contains(out[0])) {
        bool number = false;
        out.toDouble(&number);
        if (!number)
            out.prepend('\'');
    }
    if (out.contains(',') || out.contains('"') || out.contains('\n') || out.contains('\r'))
        out = '"' + out.replace("\"", "\"\"") + '"';
    return out;
}

QString utc_text(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}
} // namespace

QDateTime parse_export_time(const QString &text)
{
    // Qt reads a date from the first ten characters and ignores the rest: the whole text
    // must be a time.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})?)?$"));
    if (!shape.match(text).hasMatch())
        return QDateTime();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            t = d.startOfDay();
    }
    return t;
}

QString export_journal_csv(const QString &journal_path, const QDateTime &from, const QDateTime &to, QIODevice *out)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(journal_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return QCoreApplication::translate("PlantLink", "The journal %1 cannot be read: %2").arg(journal_path, why);
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    const char *sql =
        "SELECT r.arrived_utc, r.utc_offset_s, (SELECT value FROM station WHERE key = 'station_id'), r.seq,"
        " r.reading_id, r.item, r.tool_address, r.tool_name, r.value, r.unit, r.refused,"
        " f.fate, f.workbook, f.sheet, f.cell, f.reason"
        " FROM readings r LEFT JOIN fates f ON f.id = (SELECT max(id) FROM fates WHERE seq = r.seq)"
        " WHERE r.arrived_utc >= ?1 AND r.arrived_utc < ?2 ORDER BY r.seq";
    QString error;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = QCoreApplication::translate("PlantLink", "The journal %1 cannot be read: %2")
                    .arg(journal_path, QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        const QByteArray a = utc_text(from).toUtf8(), b = utc_text(to).toUtf8();
        sqlite3_bind_text(st, 1, a.constData(), a.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, b.constData(), b.size(), SQLITE_TRANSIENT);
        out->write(header);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QByteArray line;
            for (int c = 0; c < 16; ++c) {
                if (c)
                    line += ',';
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                if (p)
                    line += field(QByteArray(p, sqlite3_column_bytes(st, c)));
            }
            out->write(line + '\n');
        }
        if (rc != SQLITE_DONE)
            error = QCoreApplication::translate("PlantLink", "The journal %1 cannot be read: %2")
                        .arg(journal_path, QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return error;
}

QString export_database_csv(const DatabaseSettings &settings, const QDateTime &from, const QDateTime &to, QIODevice *out)
{
    PgConnection pg;
    LinkError kind = LinkError::None;
    QString error;
    if (!pg.connect(settings, std::chrono::seconds(10), [] { return false; }, &kind, &error))
        return describe(kind, error);
    std::vector<std::vector<QByteArray>> rows;
    // The times are parameters, never text in the statement.
    if (!pg.exec("SELECT to_char(arrived_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                 " extract(epoch from arrived_local - (arrived_utc AT TIME ZONE 'UTC'))::int,"
                 " station_id, seq, reading_id, item, tool_address, tool_name, value, unit, refused,"
                 " fate, workbook, sheet, cell, reason FROM plant.readings_with_fate"
                 " WHERE arrived_utc >= $1::timestamptz AND arrived_utc < $2::timestamptz"
                 " ORDER BY station_id, seq",
                 {utc_text(from).toUtf8(), utc_text(to).toUtf8()}, std::chrono::minutes(10), &rows, &kind, &error))
        return describe(kind, error);
    out->write(header);
    for (const auto &row : rows) {
        QByteArray line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c)
                line += ',';
            line += field(row[c]);
        }
        out->write(line + '\n');
    }
    return QString();
}

} // namespace plant
