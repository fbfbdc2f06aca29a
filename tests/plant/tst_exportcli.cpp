// QLX --export on the command line: a whole export replaces the --output file; a failed one
// (refused range, unreachable database) leaves the file that was there as it was.
#include "plantservers.h"

#include "base/config.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestExportCli : public QObject {
    Q_OBJECT

private slots:
    void output_replaced_only_by_a_whole_export_data();
    void output_replaced_only_by_a_whole_export();
};

void TestExportCli::output_replaced_only_by_a_whole_export_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("journal") << QStringList{QStringLiteral("2000-01-01"), QStringLiteral("2100-01-01")} << 0 << true;
    QTest::newRow("range backwards") << QStringList{QStringLiteral("2100-01-01"), QStringLiteral("2000-01-01")} << 2 << false;
    QTest::newRow("database unreachable")
        << QStringList{QStringLiteral("2000-01-01"), QStringLiteral("2100-01-01"), QStringLiteral("--database")} << 1 << false;
}

void TestExportCli::output_replaced_only_by_a_whole_export()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    // A private program folder: its config.ini names a database nobody listens for.
    const QString program = dir.filePath(QStringLiteral("QLX"));
    QVERIFY(QFile::copy(QStringLiteral(QLX_EXECUTABLE), program));
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    write_config(config, QStringLiteral("plant/db_host"), QStringLiteral("127.0.0.1"));
    write_config(config, QStringLiteral("plant/db_port"), planttest::free_port());
    write_config(config, QStringLiteral("plant/db_sslmode"), QStringLiteral("disable"));
    planttest::TestJournal journal(dir.filePath(QStringLiteral("journal.sqlite")));
    journal.append(3);
    const QString output = dir.filePath(QStringLiteral("shift.csv"));
    const QByteArray before = "yesterday's report\n";
    {
        QFile old(output);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
    }
    QProcess qlx;
    qlx.setWorkingDirectory(dir.path());
    qlx.start(program, QStringList{QStringLiteral("--export")} + arguments
                           + QStringList{QStringLiteral("--journal"), journal.path(), QStringLiteral("--output"), output});
    QVERIFY(qlx.waitForFinished(30000));
    QCOMPARE(qlx.exitStatus(), QProcess::NormalExit);
    QCOMPARE(qlx.exitCode(), exit_code);
    QFile after(output);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray text = after.readAll();
    if (replaced) {
        QCOMPARE(text.count('\n'), 4); // the header and the three readings
        QVERIFY(text.startsWith("arrived_utc,"));
    } else {
        QCOMPARE(text, before);
        QVERIFY(!qlx.readAllStandardError().isEmpty()); // and says why
    }
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("shift.csv*")}, QDir::Files), QStringList{QStringLiteral("shift.csv")});
}

QTEST_GUILESS_MAIN(TestExportCli)
#include "tst_exportcli.moc"
