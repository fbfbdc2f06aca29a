#include "base/config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <cstring>

#include <stdio.h>

namespace {

const QString title_ch = QStringLiteral("Quellix 蓝牙量具接收器");
const QString copyright_ch = QStringLiteral("版权所有 (C) 2026 Quellix 仪器");

QByteArray gb2312(const QString &text)
{
    return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

// A config.ini as an operator prepares it by hand: Chinese texts in GB2312.
QByteArray hand_made_file(const QString &title)
{
    return "; prepared by hand\n[MAIN]\nappname_en=Quellix Receiver\nappname_ch=" + gb2312(title)
           + "\ncopyright_ch=" + gb2312(copyright_ch) + "\nfilter_name=\"Quellix M;Quellix S\"\n";
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QByteArray bytes_of(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool plain_ascii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QString text_at(const QString &path, const QString &key)
{
    return read_config(path, key, QStringLiteral("<absent>")).toString();
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void path_follows_test_folder();
    void missing_file_reads_defaults_and_is_created_on_write();
    void hand_written_gb2312_survives_writes_data();
    void hand_written_gb2312_survives_writes();
    void encoding_is_told_from_the_bytes_data();
    void encoding_is_told_from_the_bytes();
    void values_round_trip_through_escapes_data();
    void values_round_trip_through_escapes();
    void leading_slash_names_the_same_entry_data();
    void leading_slash_names_the_same_entry();
    void failed_write_is_told_once();
    void hand_edit_while_running_is_picked_up_data();
    void hand_edit_while_running_is_picked_up();
    void unchanged_value_is_not_written();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void TestConfig::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    set_config_directory_for_tests(dir->path());
    path = config_path();
    set_config_write_failure_notifier(nullptr);
}

void TestConfig::path_follows_test_folder()
{
    QCOMPARE(config_path(), dir->path() + QStringLiteral("/config.ini"));
}

void TestConfig::missing_file_reads_defaults_and_is_created_on_write()
{
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), QStringLiteral("<absent>"));
    QCOMPARE(read_config(path, QStringLiteral("/MAIN/filter_name"),
                         QStringLiteral("Quellix M;Quellix S")).toString(),
             QStringLiteral("Quellix M;Quellix S"));
    QVERIFY(!QFile::exists(path)); // reading creates nothing

    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    QVERIFY(!config_last_write_failed());
    QCOMPARE(bytes_of(path), QByteArray("[MAIN]\nlanguage=en\n"));
}

enum class Writer { SameProcess, FreshProcess, AfterEditOnDisk };
Q_DECLARE_METATYPE(Writer)

void TestConfig::hand_written_gb2312_survives_writes_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("written by this process") << Writer::SameProcess;
    QTest::newRow("written by a fresh process") << Writer::FreshProcess;
    QTest::newRow("file edited on disk after it was read") << Writer::AfterEditOnDisk;
}

void TestConfig::hand_written_gb2312_survives_writes()
{
    QFETCH(Writer, writer);
    put(path, hand_made_file(title_ch));
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), title_ch);

    QString expected_title = title_ch;
    switch (writer) {
    case Writer::SameProcess:
        write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
        break;
    case Writer::FreshProcess: {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write"), path, QStringLiteral("/MAIN/language"),
                     QStringLiteral("zh")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        break;
    }
    case Writer::AfterEditOnDisk:
        // The operator changes the title by hand while the program runs.
        expected_title = QStringLiteral("量具接收器 第二车间");
        put(path, hand_made_file(expected_title));
        write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
        break;
    }
    // And once more, now that the file is the program's own.
    write_config(path, QStringLiteral("/MAIN/table"), QStringLiteral("[]"));

    const QByteArray written = bytes_of(path);
    QVERIFY2(plain_ascii(written), written.constData());
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), expected_title);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/copyright_ch")), copyright_ch);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_en")), QStringLiteral("Quellix Receiver"));
    QCOMPARE(text_at(path, QStringLiteral("MAIN/filter_name")), QStringLiteral("Quellix M;Quellix S"));
    QCOMPARE(text_at(path, QStringLiteral("MAIN/language")), QStringLiteral("zh"));
    QCOMPARE(text_at(path, QStringLiteral("MAIN/table")), QStringLiteral("[]"));
}

void TestConfig::encoding_is_told_from_the_bytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("title");     // appname_ch as it must read
    QTest::addColumn<QString>("copyright"); // copyright_ch as it must read
    QTest::addColumn<bool>("stays_utf8");   // else written back as plain ASCII

    const QString title = QStringLiteral("Quellix 量具接收器");
    const QString copyright = QStringLiteral("版权所有 © 2026 Quellix 仪器"); // © is two bytes in UTF-8
    const auto file = [](const QByteArray &title_bytes, const QByteArray &copyright_bytes) {
        return "; by hand\n[MAIN]\nappname_en=Quellix Receiver\nappname_ch=" + title_bytes
               + "\ncopyright_ch=" + copyright_bytes + "\n";
    };
    QTest::newRow("plain ASCII") << file("Quellix", "(C) Quellix") << "Quellix" << "(C) Quellix"
                                 << false;
    QTest::newRow("UTF-8 without a byte-order mark")
        << file(title.toUtf8(), copyright.toUtf8()) << title << copyright << true;
    QTest::newRow("UTF-8 with a byte-order mark")
        << "\xEF\xBB\xBF" + file(title.toUtf8(), copyright.toUtf8()) << title << copyright << true;
    QTest::newRow("byte-order mark, CR LF line ends")
        << "\xEF\xBB\xBF" + file(title.toUtf8(), copyright.toUtf8()).replace("\n", "\r\n") << title
        << copyright << true;
    QTest::newRow("GB2312") << file(gb2312(title), gb2312(copyright_ch)) << title << copyright_ch
                            << false;
    // Edited with two editors (or a line added with echo >>): each line in its own.
    QTest::newRow("GB2312 with a line added in UTF-8")
        << file(gb2312(title), copyright_ch.toUtf8()) << title << copyright_ch << false;
    QTest::newRow("UTF-8 with a line added in GB2312")
        << file(title.toUtf8(), gb2312(copyright_ch)) << title << copyright_ch << false;
    // "漏" in GB2312 is C2 A9, which is also "©" in UTF-8: in a GB2312 file it is GB2312.
    QTest::newRow("GB2312 line that is also UTF-8 for a Latin-1 sign")
        << file(gb2312(QStringLiteral("漏")), gb2312(copyright_ch)) << QStringLiteral("漏")
        << copyright_ch << false;
}

void TestConfig::encoding_is_told_from_the_bytes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, title);
    QFETCH(QString, copyright);
    QFETCH(bool, stays_utf8);
    put(path, file);

    // First rewritten by a launch that has never seen the file, as at a start of the program.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write"), path, QStringLiteral("/MAIN/language"),
                 QStringLiteral("zh")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), title);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/copyright_ch")), copyright);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_en")), QStringLiteral("Quellix Receiver"));

    // Then by this process, with a text of its own.
    const QString table = QStringLiteral("[{\"BluetoothName\":\"卡尺 左\"}]");
    write_config(path, QStringLiteral("/MAIN/table"), table);
    const QByteArray written = bytes_of(path);
    if (stays_utf8) {
        QVERIFY2(written.contains("appname_ch=" + title.toUtf8() + "\n"), written.constData());
        QVERIFY2(written.contains("copyright_ch=" + copyright.toUtf8() + "\n"), written.constData());
        QVERIFY2(written.contains(QStringLiteral("卡尺 左").toUtf8()), written.constData());
    } else {
        QVERIFY2(plain_ascii(written), written.constData());
    }
    QCOMPARE(text_at(path, QStringLiteral("MAIN/table")), table);
    QCOMPARE(text_at(path, QStringLiteral("MAIN/language")), QStringLiteral("zh"));

    // And a launch after that reads it all the same.
    QProcess reader;
    reader.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--read"), path, QStringLiteral("MAIN/appname_ch"),
                  QStringLiteral("MAIN/copyright_ch"), QStringLiteral("MAIN/table")});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()),
             title + QLatin1Char('\n') + copyright + QLatin1Char('\n') + table + QLatin1Char('\n'));
}

void TestConfig::values_round_trip_through_escapes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored"); // the line as it must stand in the file

    QTest::newRow("plain") << QStringLiteral("en") << QByteArray("value=en");
    QTest::newRow("chinese as escapes") << QStringLiteral("蓝牙")
                                        << QByteArray("value=\\x84dd\\x7259");
    QTest::newRow("comma quoted") << QStringLiteral("a,b") << QByteArray("value=\"a,b\"");
    QTest::newRow("semicolon quoted") << QStringLiteral("Quellix M;Quellix S")
                                      << QByteArray("value=\"Quellix M;Quellix S\"");
    QTest::newRow("equals sign quoted") << QStringLiteral("x=1") << QByteArray("value=\"x=1\"");
    QTest::newRow("blanks at the ends quoted") << QStringLiteral(" A1 ")
                                               << QByteArray("value=\" A1 \"");

    QJsonObject sheet{{QStringLiteral("direction"), 1}, {QStringLiteral("position"), "A1"},
                      {QStringLiteral("sheet_name"), QStringLiteral("第一页, \"总\"")}};
    QJsonObject row{{QStringLiteral("BluetoothName"), QStringLiteral("卡尺 \"左\"; 1")},
                    {QStringLiteral("BluetoothTrueName"), "Quellix M"},
                    {QStringLiteral("CurSheet"), QStringLiteral("第一页, \"总\"")},
                    {QStringLiteral("ExcelPath"), "C:\\data\\a=b.xlsx"},
                    {QStringLiteral("Mac"), "AA:BB:CC:DD:EE:FF"},
                    {QStringLiteral("Sheets"), QJsonArray{sheet}}};
    const QString table = QString::fromUtf8(
        QJsonDocument(QJsonArray{row, row}).toJson(QJsonDocument::Compact));
    QTest::newRow("device table json") << table << QByteArray();
}

void TestConfig::values_round_trip_through_escapes()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);
    put(path, "[MAIN]\nlanguage=en\n");

    write_config(path, QStringLiteral("/MAIN/value"), value);

    const QByteArray written = bytes_of(path);
    QVERIFY(plain_ascii(written));
    const QList<QByteArray> lines = written.split('\n');
    QCOMPARE(lines.value(0), QByteArray("[MAIN]"));
    QCOMPARE(lines.value(1), QByteArray("language=en"));
    if (!stored.isEmpty())
        QCOMPARE(lines.value(2), stored);
    QVERIFY(lines.value(2).startsWith("value=")); // one line, one value
    QCOMPARE(read_config(path, QStringLiteral("/MAIN/value"), QString()), QVariant(value));

    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
    QCOMPARE(read_config(path, QStringLiteral("MAIN/value"), QString()), QVariant(value));
}

void TestConfig::leading_slash_names_the_same_entry_data()
{
    QTest::addColumn<QString>("written_as");
    QTest::addColumn<QString>("read_as");
    QTest::newRow("write /MAIN, read MAIN") << "/MAIN/language" << "MAIN/language";
    QTest::newRow("write MAIN, read /MAIN") << "MAIN/language" << "/MAIN/language";
}

void TestConfig::leading_slash_names_the_same_entry()
{
    QFETCH(QString, written_as);
    QFETCH(QString, read_as);
    write_config(path, written_as, QStringLiteral("en"));
    write_config(path, read_as, QStringLiteral("zh"));
    QCOMPARE(text_at(path, written_as), QStringLiteral("zh"));
    QCOMPARE(bytes_of(path), QByteArray("[MAIN]\nlanguage=zh\n"));
}

void TestConfig::failed_write_is_told_once()
{
    QStringList told;
    set_config_write_failure_notifier([&told](const QString &where) { told << where; });
    // A folder where the file should be: no write can replace it, whoever runs the test.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("config.ini")));

    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    QVERIFY(config_last_write_failed());
    write_config(path, QStringLiteral("/MAIN/table"), QStringLiteral("[]"));
    QVERIFY(config_last_write_failed());
    QCOMPARE(told, QStringList{QDir::toNativeSeparators(path)});

    QVERIFY(QDir(dir->path()).rmdir(QStringLiteral("config.ini")));
    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    QVERIFY(!config_last_write_failed());
    QCOMPARE(text_at(path, QStringLiteral("MAIN/language")), QStringLiteral("en"));
    QCOMPARE(told.size(), 1);
    set_config_write_failure_notifier(nullptr);
}

enum class Edit { InPlace, RenamedOver, Created, Removed };
Q_DECLARE_METATYPE(Edit)

void TestConfig::hand_edit_while_running_is_picked_up_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("title_after");
    QTest::newRow("edited in place") << Edit::InPlace << QStringLiteral("量具接收器 第二车间");
    QTest::newRow("new file renamed over it (editors that keep a backup)")
        << Edit::RenamedOver << QStringLiteral("量具接收器 第二车间");
    QTest::newRow("file created") << Edit::Created << QStringLiteral("量具接收器 第二车间");
    QTest::newRow("file removed") << Edit::Removed << QStringLiteral("<absent>");
}

void TestConfig::hand_edit_while_running_is_picked_up()
{
    QFETCH(Edit, edit);
    QFETCH(QString, title_after);
    if (edit != Edit::Created)
        put(path, hand_made_file(title_ch));
    QCOMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")),
             edit == Edit::Created ? QStringLiteral("<absent>") : title_ch);

    const QByteArray edited = hand_made_file(QStringLiteral("量具接收器 第二车间"));
    switch (edit) {
    case Edit::InPlace:
    case Edit::Created:
        put(path, edited);
        break;
    case Edit::RenamedOver: {
        const QString fresh = dir->filePath(QStringLiteral("config.ini.new"));
        put(fresh, edited);
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData())
                == 0);
        break;
    }
    case Edit::Removed:
        QVERIFY(QFile::remove(path));
        break;
    }
    QTRY_COMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), title_after);

    // Still watched after the change: a second edit is seen as well.
    put(path, "[MAIN]\nappname_ch=x\n");
    QTRY_COMPARE(text_at(path, QStringLiteral("MAIN/appname_ch")), QStringLiteral("x"));
}

void TestConfig::unchanged_value_is_not_written()
{
    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
    write_config(path, QStringLiteral("/MAIN/allow_autodata"), 1);
    QCOMPARE(read_config(path, QStringLiteral("MAIN/allow_autodata"), QVariant()),
             QVariant(QStringLiteral("1"))); // as a later start reads it
    const QFileInfo before(path);
    const QDateTime written = before.lastModified();
    const QDateTime changed = before.metadataChangeTime();
    QTest::qWait(20);

    write_config(path, QStringLiteral("MAIN/language"), QStringLiteral("zh"));
    write_config(path, QStringLiteral("/MAIN/allow_autodata"), QStringLiteral("1"));
    const QFileInfo after(path);
    QCOMPARE(after.lastModified(), written);
    QCOMPARE(after.metadataChangeTime(), changed);

    write_config(path, QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    QVERIFY(QFileInfo(path).lastModified() != written);
    QCOMPARE(bytes_of(path), QByteArray("[MAIN]\nallow_autodata=1\nlanguage=en\n"));
}

int main(int argc, char *argv[])
{
    // Child mode: one write from a process that has never seen the file.
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        QCoreApplication app(argc, argv);
        write_config(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     QString::fromLocal8Bit(argv[4]));
        return config_last_write_failed() ? 1 : 0;
    }
    // Child mode: the values of keys, one a line in UTF-8, from a process that has never
    // seen the file.
    if (argc >= 3 && std::strcmp(argv[1], "--read") == 0) {
        QCoreApplication app(argc, argv);
        const QString file = QString::fromLocal8Bit(argv[2]);
        for (int i = 3; i < argc; ++i)
            printf("%s\n", read_config(file, QString::fromLocal8Bit(argv[i]), QString())
                               .toString().toUtf8().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"
