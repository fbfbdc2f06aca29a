// The journal's cost, beside what it cannot be faster than:
// - one reading committed through the Journal (the row, its id and time stamps, one sync)
//   against a bare SQLite one-row commit in WAL with synchronous=FULL in the same folder,
//   measured in alternation (the ratio is the journal's own overhead);
// - group commit: a burst of readings that arrive in one turn of the event loop share one
//   commit; the cost per reading against the bare commit per reading;
// - a reading's path through the Station: from the tool's notification until it is in the
//   journal on disk (shown), and until its workbook is saved (built-in engine), median and
//   p99, measured in the same loop.
//   bench_journal [--short] [--folder DIR] [readings, default 2000]
// Run it on a real disk: a sync costs what the disk makes it cost.

#include "acquisition/station.h"
#include "base/config.h"
#include "journal/journal.h"
#include "sheet/xlsx/workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double now_us()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

QByteArray frame_of(int k)
{
    // 0.01 .. 9999.99 mm, a key press (bit 5), two decimals
    const int n = k % 1000000;
    QByteArray frame(5, '\0');
    frame[1] = char(0x20);
    const int d[6] = {n / 100000 % 10, n / 10000 % 10, n / 1000 % 10, n / 100 % 10, n / 10 % 10, n % 10};
    frame[2] = char(d[0] << 4 | d[1]);
    frame[3] = char(d[2] << 4 | d[3]);
    frame[4] = char(d[4] << 4 | d[5]);
    return frame;
}

JournalReading sample(int k)
{
    JournalReading r;
    r.arrived = QDateTime::currentDateTime();
    r.monotonic_ns = qint64(now_us() * 1000);
    r.item = 1;
    r.tool_address = QStringLiteral("C0:FF:EE:00:00:01");
    r.tool_name = QStringLiteral("Quellix M");
    r.frame = frame_of(k);
    r.value = QString::number(k / 100.0);
    r.unit = QStringLiteral("mm");
    return r;
}

// The floor: one row, one transaction, WAL, synchronous=FULL.
struct BareSqlite {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    explicit BareSqlite(const QString &file)
    {
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t (v) VALUES (?1)", -1, &insert, nullptr);
    }
    ~BareSqlite()
    {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void commit_one(int k)
    {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int(insert, 1, k);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

bool make_blank_workbook(const QString &path)
{
    // The smallest workbook the built-in engine writes into: made by the engine's own
    // tests' maker would pull in more; a copy of the fixture serves.
    return QFile::copy(QStringLiteral(QUELLIX_BENCH_FIXTURE), path);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool short_mode = args.removeAll(QStringLiteral("--short")) > 0;
    QString folder;
    const int at = args.indexOf(QStringLiteral("--folder"));
    if (at >= 0 && at + 1 < args.size()) {
        folder = args.at(at + 1);
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    const int n = !args.isEmpty() ? args.first().toInt() : short_mode ? 60 : 2000;
    QTemporaryDir temp(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_journal-XXXXXX")
                                        : folder + QStringLiteral("/bench_journal-XXXXXX"));
    if (!temp.isValid() || n <= 0) {
        std::fprintf(stderr, "usage: bench_journal [--short] [--folder DIR] [readings]\n");
        return 2;
    }
    int faults = 0;

    // 1. One reading a commit, alternating with the bare commit.
    {
        BareSqlite bare(temp.filePath("bare.sqlite"));
        Journal journal;
        if (!journal.open(temp.filePath("journal1.sqlite"))) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(journal.error()));
            return 1;
        }
        std::vector<double> ours, floor;
        for (int k = 0; k < n; ++k) {
            double t = now_us();
            bare.commit_one(k);
            floor.push_back(now_us() - t);
            t = now_us();
            JournalReading r = sample(k);
            journal.append(r);
            JournalFate f;
            f.seq = r.seq;
            f.fate = QStringLiteral("not_recorded");
            f.reason = QStringLiteral("no run");
            journal.append(f);
            if (!journal.commit())
                ++faults;
            ours.push_back(now_us() - t);
        }
        const double m = percentile(ours, 0.5), fm = percentile(floor, 0.5);
        std::printf("one reading a commit:   journal median %8.1f us  p99 %8.1f us | bare SQLite one-row "
                    "commit median %8.1f us  p99 %8.1f us | ratio %.2f\n",
                    m, percentile(ours, 0.99), fm, percentile(floor, 0.99), m / fm);
    }

    // 2. Group commit: bursts of 20 readings that arrived in one turn.
    {
        BareSqlite bare(temp.filePath("bare2.sqlite"));
        Journal journal;
        journal.open(temp.filePath("journal2.sqlite"));
        constexpr int burst = 20;
        std::vector<double> ours, floor;
        for (int b = 0; b < std::max(1, n / burst); ++b) {
            double t = now_us();
            for (int i = 0; i < burst; ++i)
                bare.commit_one(b * burst + i);
            floor.push_back((now_us() - t) / burst);
            t = now_us();
            for (int i = 0; i < burst; ++i) {
                JournalReading r = sample(b * burst + i);
                journal.append(r);
            }
            if (!journal.commit())
                ++faults;
            ours.push_back((now_us() - t) / burst);
        }
        const double m = percentile(ours, 0.5), fm = percentile(floor, 0.5);
        std::printf("bursts of %d, a commit each: journal per reading median %8.1f us | bare one-row commit "
                    "per reading %8.1f us | ratio %.3f\n",
                    burst, m, fm, m / fm);
    }

    // 3. Through the Station: notification -> on disk in the journal (shown) -> saved.
    {
        const QString records = temp.filePath("station");
        QDir().mkpath(records);
        set_config_directory_for_tests(records);
        const QString book = temp.filePath("book.xlsx");
        if (!make_blank_workbook(book)) {
            std::fprintf(stderr, "no workbook %s\n", QUELLIX_BENCH_FIXTURE);
            return 1;
        }
        std::string error;
        const auto probe = xlsx::Workbook::open(book.toStdString(), error);
        const QString sheet = probe && probe->sheet_count() ? QString::fromStdString(probe->sheet_name(0)) : "Sheet1";
        const QJsonArray sheets{QJsonObject{{"sheet_name", sheet}, {"position", "XA1"}, {"direction", 1}}};
        const QJsonArray table{QJsonObject{{"BluetoothTrueName", "Ruler"}, {"BluetoothName", "Ruler 1"},
                                           {"Mac", "C0:FF:EE:00:00:01"}, {"ExcelPath", book},
                                           {"CurSheet", sheet}, {"Sheets", sheets}}};
        write_config(config_path(), QStringLiteral("/MAIN/table"),
                     QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
        Station station(records);
        station.rows.restore();
        station.rows.set_checked(0, true);
        station.run.start();
        double sent = 0, shown_at = 0, saved_at = 0;
        QObject::connect(&station.intake, &ReadingIntake::reading_shown, &station, [&] { shown_at = now_us(); });
        QObject::connect(&station.run, &AcquisitionRun::reading_written, &station, [&] { saved_at = now_us(); });
        std::vector<double> to_journal, to_saved;
        const int readings = short_mode ? 30 : std::min(n, 500);
        for (int k = 1; k <= readings; ++k) {
            shown_at = saved_at = 0;
            sent = now_us();
            station.intake.take(0, frame_of(k));
            QElapsedTimer wait;
            wait.start();
            while (saved_at == 0 && wait.elapsed() < 5000)
                QCoreApplication::processEvents();
            if (shown_at == 0 || saved_at == 0) {
                ++faults;
                continue;
            }
            to_journal.push_back(shown_at - sent);
            to_saved.push_back(saved_at - sent);
        }
        station.run.stop();
        const double j = percentile(to_journal, 0.5), s = percentile(to_saved, 0.5);
        std::printf("a reading's path:       to in the journal median %8.1f us  p99 %8.1f us | to its workbook "
                    "saved median %8.1f us  p99 %8.1f us | journal/saved %.3f\n",
                    j, percentile(to_journal, 0.99), s, percentile(to_saved, 0.99), s > 0 ? j / s : 0);
        const int lines = QDir(records).entryList({"readings-*.csv"}, QDir::Files).size();
        if (int(to_journal.size()) != readings || lines == 0)
            ++faults;
    }
    if (faults)
        std::fprintf(stderr, "%d faults\n", faults);
    return faults ? 1 : 0;
}
