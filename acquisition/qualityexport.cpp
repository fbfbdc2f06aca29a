#include "acquisition/qualityexport.h"

#include "acquisition/readinglog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVector>

namespace qualityexport {

namespace {

// A field of an AQDEF line: a line break or another control character would start a key
// line of its own (a scanned operator id "x\r\nK1001 other"), so they become blanks.
QString dfq_field(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return out.trimmed();
}

struct Key {
    int item;
    QString name;
    bool operator<(const Key &o) const { return item != o.item ? item < o.item : name < o.name; }
};

} // namespace

Result read_journal(const QString &journal_path, const Selection &selection)
{
    Result result;
    const QString connection = QStringLiteral("qualityexport-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(journal_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            result.error = db.lastError().text();
        } else {
            // Its last fate, and only readings meant for a cell.
            QSqlQuery q(db);
            q.setForwardOnly(true);
            const bool ok = q.exec(QStringLiteral(
                "SELECT r.arrived_utc, r.utc_offset_s, r.item, r.tool_name, r.value, r.unit, r.context,"
                " f.fate, f.workbook, f.sheet, f.cell"
                " FROM readings r JOIN fates f ON f.id = (SELECT max(id) FROM fates WHERE seq = r.seq)"
                " WHERE r.value IS NOT NULL AND f.fate <> 'not_recorded' ORDER BY r.seq"));
            if (!ok)
                result.error = q.lastError().text();
            while (ok && q.next()) {
                QDateTime utc = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
                utc.setTimeSpec(Qt::UTC);
                Row row;
                row.local = utc.toOffsetFromUtc(q.value(1).toInt());
                const QJsonObject context = QJsonDocument::fromJson(q.value(6).toByteArray()).object();
                row.run = context.value(QStringLiteral("run")).toString();
                if (selection.run.isEmpty() ? row.local.date() != selection.day : row.run != selection.run)
                    continue;
                row.item = q.value(2).toInt();
                row.tool_name = q.value(3).toString();
                row.value = q.value(4).toString();
                row.unit = q.value(5).toString();
                const QJsonObject ch = context.value(QStringLiteral("characteristic")).toObject();
                row.characteristic = ch.value(QStringLiteral("name")).toString();
                if (row.characteristic.isEmpty())
                    row.characteristic = row.tool_name;
                row.nominal = ch.value(QStringLiteral("nominal")).toString();
                row.lower = ch.value(QStringLiteral("lower")).toString();
                row.upper = ch.value(QStringLiteral("upper")).toString();
                row.decimals = ch.value(QStringLiteral("decimals")).toInt(-1);
                row.verdict = context.value(QStringLiteral("verdict")).toString();
                row.deviation = context.value(QStringLiteral("deviation")).toString();
                row.sent_value = context.value(QStringLiteral("sent_value")).toString();
                row.sent_unit = context.value(QStringLiteral("sent_unit")).toString();
                row.part = context.value(QStringLiteral("part")).toString();
                row.operator_id = context.value(QStringLiteral("operator")).toString();
                row.gauge = context.value(QStringLiteral("gauge")).toString();
                row.fate = q.value(7).toString();
                row.workbook = q.value(8).toString();
                row.sheet = q.value(9).toString();
                row.cell = q.value(10).toString();
                result.rows.append(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}

QByteArray to_dfq(const QList<Row> &rows, const QString &part_number, const QString &part_description)
{
    // One characteristic per row item and name, numbered from 1 in that order.
    QMap<Key, int> numbers;
    for (const Row &r : rows)
        numbers.insert({r.item, r.characteristic}, 0);
    int n = 0;
    for (auto it = numbers.begin(); it != numbers.end(); ++it)
        it.value() = ++n;
    QVector<const Row *> first_of(n, nullptr); // the first reading of each, for its fields
    for (const Row &r : rows) {
        const int i = numbers.value({r.item, r.characteristic});
        if (!first_of.at(i - 1))
            first_of[i - 1] = &r;
    }

    QString out;
    const auto line = [&out](const QString &key, const QString &value) {
        out += key + QLatin1Char(' ') + dfq_field(value) + QStringLiteral("\r\n");
    };
    line(QStringLiteral("K0100"), QString::number(n));
    QString part = part_number;
    if (part.trimmed().isEmpty() && !rows.isEmpty())
        part = rows.first().part;
    line(QStringLiteral("K1001"), part);
    line(QStringLiteral("K1002"), part_description);
    for (int i = 1; i <= n; ++i) {
        const Row &r = *first_of.at(i - 1);
        const QString k = QStringLiteral("/%1").arg(i);
        line(QStringLiteral("K2001") + k, QString::number(i));
        line(QStringLiteral("K2002") + k, r.characteristic);
        int places = r.decimals;
        if (places < 0) {
            const int point = r.value.indexOf(QLatin1Char('.'));
            places = point < 0 ? 0 : r.value.size() - point - 1;
        }
        line(QStringLiteral("K2022") + k, QString::number(places));
        if (!r.nominal.isEmpty())
            line(QStringLiteral("K2101") + k, r.nominal);
        if (!r.lower.isEmpty())
            line(QStringLiteral("K2110") + k, r.lower);
        if (!r.upper.isEmpty())
            line(QStringLiteral("K2111") + k, r.upper);
        line(QStringLiteral("K2142") + k, r.unit);
    }
    for (const Row &r : rows) {
        const QString k = QStringLiteral("/%1").arg(numbers.value({r.item, r.characteristic}));
        line(QStringLiteral("K0001") + k, r.value);
        // 0: a valid value; 255: deactivated, for a reading that cannot be a measurement.
        line(QStringLiteral("K0002") + k, r.verdict == QLatin1String("implausible") ? QStringLiteral("255")
                                                                                      : QStringLiteral("0"));
        line(QStringLiteral("K0004") + k, r.local.toString(QStringLiteral("dd.MM.yyyy/HH:mm:ss")));
        if (!r.operator_id.isEmpty())
            line(QStringLiteral("K0008") + k, r.operator_id);
        if (!r.gauge.isEmpty())
            line(QStringLiteral("K0012") + k, r.gauge);
        if (!r.part.isEmpty())
            line(QStringLiteral("K0014") + k, r.part);
    }
    return out.toUtf8();
}

QByteArray to_csv(const QList<Row> &rows)
{
    QString out = QStringLiteral("\ufeff");
    const auto put = [&out](const QStringList &fields) {
        QStringList quoted;
        for (const QString &f : fields)
            quoted << ReadingLog::csv_field(f);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    put({QStringLiteral("time"), QStringLiteral("item"), QStringLiteral("tool"), QStringLiteral("characteristic"),
         QStringLiteral("nominal"), QStringLiteral("lower"), QStringLiteral("upper"), QStringLiteral("value"),
         QStringLiteral("unit"), QStringLiteral("verdict"), QStringLiteral("deviation"),
         QStringLiteral("sent value"), QStringLiteral("sent unit"), QStringLiteral("part"),
         QStringLiteral("operator"), QStringLiteral("gauge"), QStringLiteral("run"), QStringLiteral("workbook"),
         QStringLiteral("sheet"), QStringLiteral("cell"), QStringLiteral("fate")});
    for (const Row &r : rows)
        put({r.local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), QString::number(r.item), r.tool_name,
             r.characteristic, r.nominal, r.lower, r.upper, r.value, r.unit, r.verdict, r.deviation, r.sent_value,
             r.sent_unit, r.part, r.operator_id, r.gauge, r.run, r.workbook, r.sheet, r.cell, r.fate});
    return out.toUtf8();
}

QString write_file(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return QString();
}

} // namespace qualityexport
