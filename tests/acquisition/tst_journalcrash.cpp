// The station killed (SIGKILL) at random points of a run, again and again on the same
// records folder: the stand-in for BlueZ sends readings from two tools every few
// milliseconds, and after each kill
// - every reading the station told it had shown is in the journal (it shows a reading
//   only once the journal holds it on disk), and so is every reading sent more than
//   `settled_ms` before the kill (none waits that long for its commit);
// - the journal holds no reading that was not sent, each tool's in the order sent, and
//   numbers readings 1, 2, 3 ... without a gap across all the kills, ids unique;
// - each fate agrees with the workbook: a saved reading is in its cell, and every filled
//   cell holds a reading whose "written" fate names that cell ("no cell the journal does
//   not explain").
// The workbook is read with the project's own .xlsx reader.

#include "journal/journal.h"
#include "sheet/xlsx/workbook.h"
#include "tests/acquisition/workbookfiles.h"
#include "tests/support/fakebluez.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a start takes several times as long: fewer rounds, more slack.
constexpr int rounds = 12;
constexpr int settled_ms = 1500;
#else
constexpr int rounds = 50;
constexpr int settled_ms = 500;
#endif
constexpr int tools = 2;

QString tool_address(int i) { return QStringLiteral("C0:FF:EE:00:10:%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

struct Sent {
    int row;
    QString text;
    qint64 at_ms;
};

} // namespace

class TestJournalCrash final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killed_at_random_points_keeps_every_reading();

private:
    void write_table(const QString &folder, const QStringList &books);
    std::unique_ptr<FakeBluez> fake;
};

void TestJournalCrash::initTestCase()
{
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
    for (int i = 0; i < tools; ++i)
        QVERIFY(fake->add_device(QStringLiteral("Ruler"), tool_address(i)));
}

void TestJournalCrash::write_table(const QString &folder, const QStringList &books)
{
    QJsonArray table;
    for (int i = 0; i < books.size(); ++i) {
        const QJsonArray sheets{QJsonObject{{"sheet_name", "Data"}, {"position", "B3"}, {"direction", 1}}};
        table.append(QJsonObject{{"BluetoothTrueName", "Ruler"},
                                 {"BluetoothName", QStringLiteral("Ruler %1").arg(i + 1)},
                                 {"Mac", tool_address(i)},
                                 {"ExcelPath", books.at(i)},
                                 {"CurSheet", "Data"},
                                 {"Sheets", sheets}});
    }
    QSettings ini(QDir(folder).filePath("config.ini"), QSettings::IniFormat);
    ini.setValue("MAIN/table", QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
    ini.setValue("MAIN/allow_autodata", 1);
    ini.sync();
}

void TestJournalCrash::killed_at_random_points_keeps_every_reading()
{
    QTemporaryDir dir;
    const QString blank = dir.filePath("blank.xlsx");
    QVERIFY(make_workbook(blank, {"Data"}));
    const QString journal_file = dir.filePath("journal.sqlite");
    QRandomGenerator random(20270102);
    qint64 seq_before = 0;
    int acknowledged_total = 0, saved_total = 0;

    for (int round = 0; round < rounds; ++round) {
        QStringList books;
        for (int i = 0; i < tools; ++i) {
            books << dir.filePath(QStringLiteral("round%1-tool%2.xlsx").arg(round).arg(i + 1));
            QVERIFY(QFile::copy(blank, books.last()));
        }
        write_table(dir.path(), books);

        QProcess station;
        station.setProcessEnvironment(fake->environment());
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(QStringLiteral(QUELLIX_CRASH_STATION), {dir.path()});
        QVERIFY2(station.waitForStarted(10000), qPrintable(station.errorString()));
        QByteArray told;
        QElapsedTimer waited;
        waited.start();
        while (!told.contains("running\n")) {
            QVERIFY2(station.state() == QProcess::Running && waited.elapsed() < 30000, told.constData());
            station.waitForReadyRead(50);
            told += station.readAllStandardOutput();
        }

        // Readings until a random moment, then the kill.
        const int run_ms = 20 + random.bounded(400);
        QList<Sent> sent;
        QElapsedTimer clock;
        clock.start();
        for (int k = 1; clock.elapsed() < run_ms; ++k) {
            const int row = k % tools;
            const QString text = QStringLiteral("%1.5").arg(k);
            QVERIFY(fake->notify(tool_address(row), frame_for(text), k <= tools ? 5000 : 0));
            sent << Sent{row, text, clock.elapsed()};
            QThread::usleep(1500);
        }
        const qint64 killed_at = clock.elapsed();
        ::kill(pid_t(station.processId()), SIGKILL);
        QVERIFY(station.waitForFinished(10000));
        told += station.readAllStandardOutput();

        Journal journal;
        QVERIFY2(journal.open(journal_file), qPrintable(journal.error()));
        const QList<JournalReading> in_journal = journal.readings_after(seq_before, 1000000);
        QHash<QString, qint64> seq_of; // "row value" -> seq
        QVector<QStringList> order_seen(tools);
        for (const JournalReading &r : in_journal) {
            QCOMPARE(r.seq, seq_before + seq_of.size() + 1); // no gap, across the kills too
            const QString key = QStringLiteral("%1 %2").arg(r.item - 1).arg(r.value);
            QVERIFY2(!seq_of.contains(key), qPrintable(key));
            seq_of.insert(key, r.seq);
            order_seen[r.item - 1] << r.value;
        }
        // Only what was sent, each tool's in the order sent.
        QVector<QStringList> order_sent(tools);
        for (const Sent &s : qAsConst(sent))
            order_sent[s.row] << s.text;
        for (int t = 0; t < tools; ++t)
            QCOMPARE(order_seen[t], order_sent[t].mid(0, order_seen[t].size()));
        // What the station told it had shown, and what was sent long enough before the kill.
        int acknowledged = 0;
        for (const QByteArray &line : told.split('\n')) {
            if (!line.startsWith("shown "))
                continue;
            ++acknowledged;
            QVERIFY2(seq_of.contains(QString::fromUtf8(line.mid(6))), line.constData());
        }
        for (const Sent &s : qAsConst(sent))
            if (s.at_ms < killed_at - settled_ms)
                QVERIFY2(seq_of.contains(QStringLiteral("%1 %2").arg(s.row).arg(s.text)),
                         qPrintable(QStringLiteral("round %1: %2 of tool %3 sent at %4 ms, killed at %5 ms")
                                        .arg(round).arg(s.text).arg(s.row).arg(s.at_ms).arg(killed_at)));
        acknowledged_total += acknowledged;

        // The workbooks against the fates.
        for (int t = 0; t < tools; ++t) {
            QHash<QString, QString> written; // cell -> value of a reading written there
            const QList<Journal::WorkbookFate> fates = journal.latest_fates(books.at(t), seq_before + 1);
            for (const JournalReading &r : in_journal)
                for (const JournalFate &f : journal.fates_of(r.seq))
                    if (f.workbook == books.at(t) && f.fate == QLatin1String("written"))
                        written.insert(f.cell, r.value);
            std::string error;
            const auto book = xlsx::Workbook::open(books.at(t).toStdString(), error);
            QVERIFY2(book, error.c_str());
            const auto sheet = book->find_sheet("Data");
            QVERIFY(sheet);
            for (const Journal::WorkbookFate &w : fates) {
                if (w.fate.fate != QLatin1String("saved"))
                    continue;
                QVERIFY(written.value(w.fate.cell) == w.value); // saved after its written
                const auto cell = book->cell(*sheet, *xlsx::parse_cell_ref(w.fate.cell.toStdString()));
                QVERIFY2(cell && QString::fromStdString(cell->value).toDouble() == w.value.toDouble(),
                         qPrintable(QStringLiteral("round %1: saved %2 not in %3").arg(round).arg(w.value, w.fate.cell)));
                ++saved_total;
            }
            for (std::uint32_t row = 1; row <= 3 + std::uint32_t(sent.size()); ++row) {
                const QString ref = QStringLiteral("B%1").arg(row);
                const auto cell = book->cell(*sheet, *xlsx::parse_cell_ref(ref.toStdString()));
                if (!cell || cell->value.empty())
                    continue;
                QVERIFY2(written.contains(ref) && written.value(ref).toDouble() == QString::fromStdString(cell->value).toDouble(),
                         qPrintable(QStringLiteral("round %1: %2 holds %3, which the journal does not explain")
                                        .arg(round).arg(ref).arg(QString::fromStdString(cell->value))));
            }
        }
        seq_before = journal.last_seq();
    }
    // The kills fell where readings were being handled, not only before the first.
    QVERIFY(acknowledged_total > rounds);
    QVERIFY(saved_total > 0);
    qInfo("%d rounds, %lld readings journaled, %d shown before a kill, %d saved", rounds, seq_before,
          acknowledged_total, saved_total);
}

QTEST_GUILESS_MAIN(TestJournalCrash)
#include "tst_journalcrash.moc"
