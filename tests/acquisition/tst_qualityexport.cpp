// The export for a quality system: a journal file made here with the journal's own schema,
// exported by run and by day as AQDEF and CSV, the .dfq read back by a parser of its own
// written from the format's rules (one "Kkkkk[/n] value" per line; K0100 the number of
// characteristics; K1xxx the part; K2xxx/n characteristic n; K0xxx/n one value of it, a new
// value starting at each K0001).

#include "acquisition/qualityexport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Dfq {
    QMap<QString, QString> part;                  // K1001 ...
    QMap<int, QMap<QString, QString>> fields;     // characteristic n -> K2xxx
    QMap<int, QList<QMap<QString, QString>>> values; // characteristic n -> its values in order
    int declared = -1;                            // K0100
    QStringList errors;
};

Dfq parse_dfq(const QByteArray &bytes)
{
    Dfq d;
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    static const QRegularExpression line_rule(QStringLiteral("^K(\\d{4})(?:/(\\d+))? (.*)$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty()) {
            if (i != lines.size() - 1)
                d.errors << QStringLiteral("empty line %1").arg(i + 1);
            continue;
        }
        const QRegularExpressionMatch m = line_rule.match(line);
        if (!m.hasMatch()) {
            d.errors << QStringLiteral("line %1 is no key line: %2").arg(i + 1).arg(line);
            continue;
        }
        const QString key = QLatin1Char('K') + m.captured(1);
        const int n = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
        const QString value = m.captured(3);
        if (key == QLatin1String("K0100"))
            d.declared = value.toInt();
        else if (key.startsWith(QLatin1String("K1")))
            d.part.insert(key, value);
        else if (key.startsWith(QLatin1String("K2")))
            d.fields[n].insert(key, value);
        else if (key == QLatin1String("K0001"))
            d.values[n].append({{key, value}});
        else if (key.startsWith(QLatin1String("K0")) && !d.values.value(n).isEmpty())
            d.values[n].last().insert(key, value);
        else
            d.errors << QStringLiteral("line %1: %2 before any value").arg(i + 1).arg(key);
    }
    return d;
}

class Journal
{
public:
    explicit Journal(const QString &path) : db(QSqlDatabase::addDatabase("QSQLITE", "journal-maker"))
    {
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QFile schema(QStringLiteral(QUELLIX_SCHEMA));
        QVERIFY(schema.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(schema.readAll());
        text.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
        for (const QString &statement : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (statement.trimmed().isEmpty())
                continue;
            QSqlQuery q(db);
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        }
    }
    ~Journal()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("journal-maker");
    }

    void reading(int seq, const QString &arrived_utc, int item, const QString &tool, const QVariant &value,
                 const QJsonObject &context, const QStringList &fates)
    {
        QSqlQuery q(db);
        q.prepare("INSERT INTO readings (seq, reading_id, arrived_utc, utc_offset_s, monotonic_ns, item,"
                  " tool_address, tool_name, frame, value, unit, refused, context)"
                  " VALUES (?, ?, ?, 3600, ?, ?, 'C0:FF:EE:00:00:01', ?, X'00', ?, ?, ?, ?)");
        q.addBindValue(seq);
        q.addBindValue(QStringLiteral("id-%1").arg(seq));
        q.addBindValue(arrived_utc);
        q.addBindValue(seq * 1000);
        q.addBindValue(item);
        q.addBindValue(tool);
        q.addBindValue(value);
        q.addBindValue(value.isNull() ? QVariant(QVariant::String) : QVariant("mm"));
        q.addBindValue(value.isNull() ? QVariant("corrupt frame") : QVariant(QVariant::String));
        q.addBindValue(QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        for (const QString &fate : fates) {
            QSqlQuery f(db);
            f.prepare("INSERT INTO fates (seq, at_utc, fate, workbook, sheet, cell) VALUES (?, ?, ?, 'b.xlsx', 'Data', 'B2')");
            f.addBindValue(seq);
            f.addBindValue(arrived_utc);
            f.addBindValue(fate);
            QVERIFY2(f.exec(), qPrintable(f.lastError().text()));
        }
    }

    QSqlDatabase db;
};

QJsonObject bore(const QString &run, const QString &part, const QString &verdict)
{
    return QJsonObject{{"characteristic", QJsonObject{{"name", "Bore"}, {"nominal", "12.30"}, {"lower", "12.25"},
                                                      {"upper", "12.35"}, {"unit", "mm"}, {"decimals", 2}}},
                       {"verdict", verdict}, {"run", run}, {"part", part},
                       {"operator", "op7\r\nK1001 other"}, {"gauge", "G-7"}};
}

} // namespace

class TestQualityExport final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { journal.reset(); }
    void selection_data();
    void selection();
    void dfq_reads_back();
    void csv_holds_every_reading();
    void missing_journal_is_an_error();

private:
    QTemporaryDir temp;
    QString path;
    std::unique_ptr<Journal> journal;
};

void TestQualityExport::init()
{
    path = temp.filePath(QStringLiteral("journal-%1.sqlite").arg(QTest::currentTestFunction()));
    QFile::remove(path);
    journal = std::make_unique<Journal>(path);
    Journal &j = *journal;
    j.reading(1, "2027-01-02T10:15:30.250Z", 1, "Ruler 1", "12.34", bore("r1", "SN-1", "OK"), {"written", "saved"});
    j.reading(2, "2027-01-02T10:15:31.000Z", 2, "Ruler 2", "5.60", QJsonObject{{"run", "r1"}, {"part", "SN-1"}},
              {"written", "not_saved", "saved"});
    j.reading(3, "2027-01-02T10:16:00.000Z", 1, "Ruler 1", "150.01", bore("r1", "SN-2", "implausible"),
              {"written", "saved"});
    j.reading(4, "2027-01-02T10:17:00.000Z", 1, "Ruler 1", "1.00", QJsonObject{}, {"not_recorded"});
    j.reading(5, "2027-01-02T10:17:01.000Z", 1, "Ruler 1", QVariant(QVariant::String), QJsonObject{},
              {"not_recorded"});
    j.reading(6, "2027-01-02T23:30:00.000Z", 1, "Ruler 1", "12.29", bore("r2", "SN-3", "OK"), {"written", "saved"});
}

void TestQualityExport::selection_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("a run") << "r1" << QDate() << QStringList{"12.34", "5.60", "150.01"};
    QTest::newRow("another run") << "r2" << QDate() << QStringList{"12.29"};
    QTest::newRow("a day, local") << "" << QDate(2027, 1, 2) << QStringList{"12.34", "5.60", "150.01"};
    // 23:30 UTC at +01:00 is the next local day.
    QTest::newRow("the next local day") << "" << QDate(2027, 1, 3) << QStringList{"12.29"};
    QTest::newRow("no such run") << "r9" << QDate() << QStringList{};
}

void TestQualityExport::selection()
{
    QFETCH(QString, run);
    QFETCH(QDate, day);
    QFETCH(QStringList, values);
    const qualityexport::Result r = qualityexport::read_journal(path, {run, day});
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QStringList got;
    for (const qualityexport::Row &row : r.rows)
        got << row.value;
    QCOMPARE(got, values);
}

void TestQualityExport::dfq_reads_back()
{
    const qualityexport::Result r = qualityexport::read_journal(path, {"r1", QDate()});
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    const QString file = temp.filePath("r1.dfq");
    QCOMPARE(qualityexport::write_file(file, qualityexport::to_dfq(r.rows, "P-100", "Housing")), QString());
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const Dfq d = parse_dfq(in.readAll());
    QVERIFY2(d.errors.isEmpty(), qPrintable(d.errors.join('\n')));
    QCOMPARE(d.declared, 2);
    QCOMPARE(d.part.value("K1001"), QString("P-100"));
    QCOMPARE(d.part.value("K1002"), QString("Housing"));
    QCOMPARE(d.part.size(), 2); // the operator's line break started no K1001 of its own

    const QMap<QString, QString> bore_fields{{"K2001", "1"},     {"K2002", "Bore"},  {"K2022", "2"},
                                             {"K2101", "12.30"}, {"K2110", "12.25"}, {"K2111", "12.35"},
                                             {"K2142", "mm"}};
    QCOMPARE(d.fields.value(1), bore_fields);
    QCOMPARE(d.fields.value(2).value("K2002"), QString("Ruler 2"));
    QCOMPARE(d.fields.value(2).value("K2022"), QString("2"));
    QVERIFY(!d.fields.value(2).contains("K2110"));

    const QList<QMap<QString, QString>> bores = d.values.value(1);
    QCOMPARE(bores.size(), 2);
    QCOMPARE(bores.at(0).value("K0001"), QString("12.34"));
    QCOMPARE(bores.at(0).value("K0002"), QString("0"));
    QCOMPARE(bores.at(0).value("K0004"), QString("02.01.2027/11:15:30"));
    QCOMPARE(bores.at(0).value("K0008"), QString("op7  K1001 other"));
    QCOMPARE(bores.at(0).value("K0012"), QString("G-7"));
    QCOMPARE(bores.at(0).value("K0014"), QString("SN-1"));
    QCOMPARE(bores.at(1).value("K0001"), QString("150.01"));
    QCOMPARE(bores.at(1).value("K0002"), QString("255")); // implausible: not a valid value
    QCOMPARE(bores.at(1).value("K0014"), QString("SN-2"));
    const QList<QMap<QString, QString>> other = d.values.value(2);
    QCOMPARE(other.size(), 1);
    QCOMPARE(other.at(0).value("K0001"), QString("5.60"));
    QVERIFY(!other.at(0).contains("K0012"));

    // Without a part number given, the first reading's part.
    QCOMPARE(parse_dfq(qualityexport::to_dfq(r.rows, "", "")).part.value("K1001"), QString("SN-1"));
}

void TestQualityExport::csv_holds_every_reading()
{
    const qualityexport::Result r = qualityexport::read_journal(path, {QString(), QDate(2027, 1, 2)});
    const QByteArray bytes = qualityexport::to_csv(r.rows);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // Records end at a CRLF outside quotes; a quoted field keeps its line break.
    QStringList lines{QString()};
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes.mid(3));
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '"')
            quoted = !quoted;
        if (!quoted && text.midRef(i, 2) == QLatin1String("\r\n")) {
            lines << QString();
            ++i;
            continue;
        }
        lines.last() += text.at(i);
    }
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith("time,item,tool,characteristic,nominal,lower,upper,value,unit,verdict"));
    QVERIFY2(lines.at(1).startsWith("2027-01-02 11:15:30.250,1,Ruler 1,Bore,12.30,12.25,12.35,12.34,mm,OK,"),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(",\"op7\r\nK1001 other\",G-7,r1,"), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).endsWith(",r1,b.xlsx,Data,B2,saved"), qPrintable(lines.at(2)));
}

void TestQualityExport::missing_journal_is_an_error()
{
    const qualityexport::Result r = qualityexport::read_journal(temp.filePath("none.sqlite"), {"r1", QDate()});
    QVERIFY(!r.error.isEmpty());
    QVERIFY(!QFile::exists(temp.filePath("none.sqlite")));
}

QTEST_GUILESS_MAIN(TestQualityExport)
#include "tst_qualityexport.moc"
