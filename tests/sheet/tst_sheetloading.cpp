// The workbook loader and its queue without a window: what one job reports, and that a
// job asked for while another runs waits its turn.

#include "sheet/loadqueue.h"
#include "tests/acquisition/workbookfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSheetLoading final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void one_job_data();
    void one_job();
    void jobs_wait_their_turn();

private:
    QTemporaryDir dir;
    QString book(int i) const { return dir.filePath(QStringLiteral("book%1.xlsx").arg(i)); }
};

void TestSheetLoading::initTestCase()
{
    QVERIFY(make_workbook(book(1), {"A1", "B1"}));
    QVERIFY(make_workbook(book(3), {"A3"}));
}

void TestSheetLoading::one_job_data()
{
    // Paths: "1", "3" name the workbooks made above, "gone" a missing file, "..." none,
    // "" a row that is not reloaded. Lists: "row:sheet,sheet" per excel_sheets, in order.
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("lists");
    QTest::addColumn<QString>("error"); // row numbers and paths as "\n2.<path>"

    QTest::newRow("single workbook") << false << QStringList{"1"} << QStringList{"4:A1,B1"} << "";
    QTest::newRow("single missing file: no names, no message")
        << false << QStringList{"gone"} << QStringList{"4:"} << "";
    QTest::newRow("single without a workbook") << false << QStringList{"..."} << QStringList{"4:"} << "";
    QTest::newRow("reload: the missing one is listed, every row answered")
        << true << QStringList{"1", "gone", "3"} << QStringList{"0:A1,B1", "1:", "2:A3"} << "\n2.gone";
    QTest::newRow("reload: rows not checked are skipped")
        << true << QStringList{"", "3", ""} << QStringList{"1:A3"} << "";
    QTest::newRow("reload: two rows without a workbook")
        << true << QStringList{"...", "1", "..."} << QStringList{"0:", "1:A1,B1", "2:"} << "\n1....\n3....";
}

void TestSheetLoading::one_job()
{
    QFETCH(bool, reload);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, lists);
    QFETCH(QString, error);

    const auto real = [this](const QString &p) {
        if (p == "1" || p == "3")
            return book(p.toInt());
        return p == "gone" ? dir.filePath(QStringLiteral("gone.xlsx")) : p;
    };
    LoadJob job;
    job.reload_all = reload;
    job.row = 4;
    for (const QString &p : paths)
        job.paths << real(p);
    if (!reload) {
        job.path = job.paths.first();
        job.paths.clear();
    }

    LoadQueue queue;
    QSignalSpy sheets(&queue.loader(), &MyThread::excel_sheets);
    QSignalSpy ended(&queue.loader(), &MyThread::load_end);
    queue.ask(job);
    queue.start_next();
    QVERIFY(ended.wait(20000));
    queue.finished();

    QStringList got;
    for (const QList<QVariant> &call : sheets)
        got << QStringLiteral("%1:%2").arg(call.at(1).toInt()).arg(call.at(0).toStringList().join(','));
    QCOMPARE(got, lists);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toString(), QString(error).replace("gone", real("gone")));
    QVERIFY(!queue.loader().reload_all);
    for (int r = 0; r < paths.size(); ++r)
        QCOMPARE(queue.path_loaded_for(reload ? r : 4), reload ? real(paths.at(r)) : job.path);
}

void TestSheetLoading::jobs_wait_their_turn()
{
    LoadQueue queue;
    QSignalSpy sheets(&queue.loader(), &MyThread::excel_sheets);
    QSignalSpy ended(&queue.loader(), &MyThread::load_end);
    LoadJob first;
    first.row = 0;
    first.path = book(1);
    LoadJob second;
    second.row = 1;
    second.path = book(3);
    queue.ask(first);
    queue.start_next();
    queue.ask(second);
    queue.start_next(); // the first still counts as running: nothing starts
    QVERIFY(queue.has_waiting());
    QVERIFY(ended.wait(20000));
    QCOMPARE(queue.path_loaded_for(0), book(1)); // its list is still matched to its job
    QVERIFY(queue.has_waiting());

    queue.finished();
    queue.start_next();
    QVERIFY(!queue.has_waiting());
    QVERIFY(ended.wait(20000));
    queue.finished();
    QCOMPARE(sheets.size(), 2);
    QCOMPARE(sheets.at(1).at(1).toInt(), 1);
    QCOMPARE(sheets.at(1).at(0).toStringList(), QStringList{"A3"});
    QCOMPARE(queue.path_loaded_for(0), QString());
}

QTEST_GUILESS_MAIN(TestSheetLoading)
#include "tst_sheetloading.moc"
