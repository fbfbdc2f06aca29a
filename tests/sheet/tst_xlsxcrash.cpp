// A save killed at any moment leaves the previous or the new workbook, never a broken one.
#include "sheet/xlsx/workbook.h"

#include <QtTest>

#include <signal.h>
#include <unistd.h>

class TestXlsxCrash final : public QObject
{
    Q_OBJECT

private slots:
    void killed_writer_leaves_a_whole_workbook();
};

void TestXlsxCrash::killed_writer_leaves_a_whole_workbook()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rich.xlsx");
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    for (int round = 0; round < 15; ++round) {
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

        QProcess child;
        child.start(QStringLiteral(XLSX_CRASH_WRITER), {path});
        QVERIFY(child.waitForStarted());
        // Some rounds kill before the first save returns, the others somewhere later.
        if (round % 4 != 0)
            QVERIFY(child.waitForReadyRead(10000));
        usleep(rng.bounded(30000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        const QList<QByteArray> acked = child.readAllStandardOutput().split('\n');
        int saved = 0;
        for (const QByteArray &line : acked)
            if (!line.isEmpty())
                saved = line.toInt();

        std::string error;
        auto wb = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), error);
        QVERIFY2(wb, qPrintable(QStringLiteral("round %1, seed %2: %3").arg(round).arg(seed).arg(QString::fromStdString(error))));
        // Every reported save is there, in order; at most one more that finished without
        // being reported; nothing after it.
        std::uint32_t present = 0;
        while (const auto c = wb->cell(0, {8, present + 1})) {
            QCOMPARE(QString::fromStdString(c->value), QString::number(present + 1));
            ++present;
        }
        QVERIFY2(int(present) == saved || int(present) == saved + 1,
                 qPrintable(QStringLiteral("seed %1: %2 saves reported, %3 in the file").arg(seed).arg(saved).arg(present)));
        QVERIFY(wb->sheet_count() == 2 && wb->cell(0, {2, 6}));
        // Opening cleaned what the killed save left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rich.xlsx"});
    }
}

QTEST_GUILESS_MAIN(TestXlsxCrash)
#include "tst_xlsxcrash.moc"
