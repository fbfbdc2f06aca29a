#include "acquisition/readinglog.h"

#include "base/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <ctime>

namespace {

const QString file_prefix = QStringLiteral("readings-");
const QString file_suffix = QStringLiteral(".csv");

QString header_line()
{
    return QStringLiteral("time,item,tool name,address,value,unit,workbook,sheet,cell,result,reading id\r\n");
}

// Plain numbers (a negative reading, 7e-05) stay numbers in a spreadsheet; anything else
// that begins like a formula does not.
bool is_plain_number(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\z"));
    return number.match(text).hasMatch();
}

} // namespace

QDateTime ReadingLog::now()
{
    static qint64 zone_read_at = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (zone_read_at == 0 || ms - zone_read_at >= 1000 || ms < zone_read_at) {
        tzset();
        zone_read_at = ms;
    }
    // localtime_r(), unlike Qt's local time, keeps to the zone read last.
    const time_t seconds = time_t(ms / 1000);
    struct tm local;
    if (ms < 0 || !localtime_r(&seconds, &local))
        return QDateTime::currentDateTime();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

ReadingLog::ReadingLog(const QString &folder, int keep_days, qint64 max_total_bytes)
    : dir(folder), keep_days(keep_days), max_total_bytes(max_total_bytes)
{
}

QString ReadingLog::file_for(const QDate &day) const
{
    return QDir(dir).filePath(file_prefix + day.toString(QStringLiteral("yyyy-MM-dd")) + file_suffix);
}

QString ReadingLog::csv_field(const QString &text)
{
    QString field = text;
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formula_starts.contains(field.at(0)) && !is_plain_number(field))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

QString ReadingLog::fate_text(ReadingFate fate, const QString &reason)
{
    switch (fate) {
    case ReadingFate::Saved:
        return QStringLiteral("saved");
    case ReadingFate::NotSaved:
        return QStringLiteral("not saved: ") + reason;
    case ReadingFate::NotRecorded:
        break;
    }
    return QStringLiteral("not recorded: ") + reason;
}

bool ReadingLog::append(const LoggedReading &reading)
{
    const QDateTime time = reading.time.isValid() ? reading.time : now();
    if (!file.isOpen() || open_date != time.date()) {
        if (!open_day(time.date()))
            return false;
    }
    // As toString("yyyy-MM-dd HH:mm:ss.zzz") gives it, without the locale's formatting.
    const QDate d = time.date();
    const QTime t = time.time();
    const QStringList fields{QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                                               t.hour(), t.minute(), t.second(), t.msec()),
                             QString::number(reading.item),
                             csv_field(reading.tool_name),
                             csv_field(reading.address),
                             csv_field(reading.value),
                             reading.value.isEmpty() ? QString() : unit_symbol(reading.unit),
                             csv_field(reading.workbook),
                             csv_field(reading.sheet),
                             csv_field(reading.cell),
                             csv_field(fate_text(reading.fate, reading.reason)),
                             csv_field(reading.reading_id)};
    // One write call per line on an unbuffered file: the line is with the system at once.
    const QByteArray line = (fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    if (file.write(line) != line.size()) {
        failure = file.errorString();
        qCWarning(lcRun) << "reading log" << file.fileName() << "not written:" << failure;
        file.close(); // reopened by the next append
        return false;
    }
    failure.clear();
    return true;
}

bool ReadingLog::open_day(const QDate &day)
{
    file.close();
    if (!QDir().mkpath(dir)) {
        failure = QStringLiteral("the folder %1 cannot be made").arg(dir);
        qCWarning(lcRun) << "reading log:" << failure;
        return false;
    }
    file.setFileName(file_for(day));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        failure = file.errorString();
        qCWarning(lcRun) << "reading log" << file.fileName() << "cannot be opened:" << failure;
        return false;
    }
    if (file.size() > 0) {
        // A line cut short (a power cut mid-write) stays alone: the next starts on its own.
        QFile tail(file.fileName());
        if (tail.open(QIODevice::ReadOnly) && tail.seek(file.size() - 1) && tail.read(1) != "\n")
            file.write("\r\n");
    }
    if (file.size() == 0) {
        // The byte order mark makes spreadsheets read the names as UTF-8, Chinese included.
        const QByteArray head = QByteArrayLiteral("\xEF\xBB\xBF") + header_line().toUtf8();
        if (file.write(head) != head.size()) {
            failure = file.errorString();
            file.close();
            return false;
        }
    }
    open_date = day;
    // By the system's date, not the reading's, and once a day of it.
    const QDate today = system_date();
    if (pruned_on != today) {
        pruned_on = today;
        prune(today);
    }
    return true;
}

void ReadingLog::prune(const QDate &today) const
{
    QDir folder(dir);
    // Names sort by date, oldest first.
    const QStringList names = folder.entryList({file_prefix + QStringLiteral("*") + file_suffix},
                                         QDir::Files, QDir::Name);
    QStringList kept;
    qint64 total = 0;
    for (const QString &name : qAsConst(names)) {
        const QDate date = QDate::fromString(
            name.mid(file_prefix.size(), name.size() - file_prefix.size() - file_suffix.size()),
            QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            continue; // not ours
        if (date >= today) {
            total += QFileInfo(folder.filePath(name)).size(); // today's or later: never deleted
            continue;
        }
        if (date.daysTo(today) > keep_days)
            folder.remove(name);
        else
            kept << name;
    }
    for (const QString &name : qAsConst(kept))
        total += QFileInfo(folder.filePath(name)).size();
    for (const QString &name : qAsConst(kept)) {
        if (total <= max_total_bytes)
            break;
        total -= QFileInfo(folder.filePath(name)).size();
        folder.remove(name);
    }
}
