// A second launch of the real program hands off to the running window and ends. The
// running window is built in this process so its state can be watched; the second
// launch is QLX itself, copied into a folder of its own with its own config.ini.

#include "app/config.h"
#include "app/handoff.h"
#include "ui/quellixreceiver.h"
#include "app/resources_init.h"
#include "wincompat/windowmessages.h"

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class QuellixReceiverProbe
{
public:
    static WindowMessageServer *messages(QuellixReceiver &w) { return w.window_messages; }
    static void switch_to_chinese(QuellixReceiver &w) { w.on_action_simplified_chinese_triggered(); }
};
using Probe = QuellixReceiverProbe;

namespace {

// A program folder: QLX beside a config.ini with the given titles and language.
struct ProgramFolder {
    QTemporaryDir dir;
    QString program;

    ProgramFolder(const QString &title_en, const QString &title_ch, const QString &language)
    {
        program = dir.filePath(QStringLiteral("QLX"));
        QFile::copy(QStringLiteral(QLX_EXECUTABLE), program);
        const QString config = dir.filePath(QStringLiteral("config.ini"));
        write_config(config, QStringLiteral("MAIN/appname_en"), title_en);
        write_config(config, QStringLiteral("MAIN/appname_ch"), title_ch);
        if (!language.isEmpty())
            write_config(config, QStringLiteral("/MAIN/language"), language);
    }
    QByteArray config_bytes() const
    {
        QFile f(dir.filePath(QStringLiteral("config.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

void start(QProcess &process, const ProgramFolder &folder)
{
    process.setWorkingDirectory(folder.dir.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(folder.program, QStringList());
}

QString unique_title(const char *prefix)
{
    return QString::fromLatin1(prefix) + QLatin1Char(' ')
           + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class TestHandOff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void second_launch_brings_back_the_first_data();
    void second_launch_brings_back_the_first();
    void socket_of_killed_instance_does_not_block_a_start();
    void listener_takes_only_whole_messages_data();
    void listener_takes_only_whole_messages();
    void live_listener_keeps_its_name();
    void only_a_private_folder_carries_the_hand_off_data();
    void only_a_private_folder_carries_the_hand_off();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestHandOff::initTestCase()
{
    init_resources();
    QVERIFY(QFile::exists(QStringLiteral(QLX_EXECUTABLE)));
}

void TestHandOff::init()
{
    dir = std::make_unique<QTemporaryDir>();
    set_config_directory_for_tests(dir->path());
}

void TestHandOff::second_launch_brings_back_the_first_data()
{
    QTest::addColumn<QString>("language");     // of the running window
    QTest::addColumn<bool>("switch_to_chinese"); // after start-up, before the second launch
    QTest::addColumn<bool>("same_titles");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("state_after");

    QTest::newRow("chinese, hidden") << "zh" << false << false << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("english, hidden") << "en" << false << false << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("english, minimized") << "en" << false << false << "minimized"
                                        << int(Qt::WindowNoState);
    QTest::newRow("chinese, maximized then minimized")
        << "zh" << false << false << "maximized-minimized" << int(Qt::WindowMaximized);
    QTest::newRow("switched to chinese after start, hidden")
        << "en" << true << false << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("both keys the same title, hidden")
        << "en" << false << true << "hidden" << int(Qt::WindowNoState);
}

void TestHandOff::second_launch_brings_back_the_first()
{
    QFETCH(QString, language);
    QFETCH(bool, switch_to_chinese);
    QFETCH(bool, same_titles);
    QFETCH(QString, before);
    QFETCH(int, state_after);

    const QString title_en = unique_title("Quellix");
    const QString title_ch = same_titles ? title_en : unique_title("量具接收器");
    write_config(config_path(), QStringLiteral("MAIN/appname_en"), title_en);
    write_config(config_path(), QStringLiteral("MAIN/appname_ch"), title_ch);
    write_config(config_path(), QStringLiteral("/MAIN/language"), language);

    QuellixReceiver first;
    if (switch_to_chinese)
        Probe::switch_to_chinese(first);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    if (before == QLatin1String("hidden"))
        first.hide();
    else if (before == QLatin1String("minimized"))
        first.showMinimized();
    else
        first.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    QSignalSpy received(Probe::messages(first), &WindowMessageServer::message_received);

    // The second launch knows both titles; it must never start a receiver of its own.
    ProgramFolder second_folder(title_en, title_ch, QString());
    const QByteArray second_config = second_folder.config_bytes();
    QProcess second;
    start(second, second_folder);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second_folder.config_bytes(), second_config); // no window was built there

    QTRY_COMPARE(received.count(), 1);
    QTRY_VERIFY(first.isVisible());
    QVERIFY(!first.isMinimized());
    QCOMPARE(int(first.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)), state_after);
    QTest::qWait(100);
    QCOMPARE(received.count(), 1); // once, also when both look-ups found the window
}

void TestHandOff::socket_of_killed_instance_does_not_block_a_start()
{
    const QString title_en = unique_title("Quellix");
    const QString title_ch = unique_title("量具接收器");

    // A first instance that dies without cleaning up leaves its socket behind.
    ProgramFolder crashed_folder(title_en, title_ch, QStringLiteral("en"));
    QProcess crashed;
    start(crashed, crashed_folder);
    const QString socket = window_server_name(main_window_class(), title_en);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
    crashed.kill();
    QVERIFY(crashed.waitForFinished(20000));
    QVERIFY(QFile::exists(socket));

    write_config(config_path(), QStringLiteral("MAIN/appname_en"), title_en);
    write_config(config_path(), QStringLiteral("MAIN/appname_ch"), title_ch);
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    QuellixReceiver first;
    QCOMPARE(Probe::messages(first)->server_name(), socket);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    first.hide();

    ProgramFolder second_folder(title_en, title_ch, QString());
    QProcess second;
    start(second, second_folder);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(first.isVisible());
}

void TestHandOff::listener_takes_only_whole_messages_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<uint>>("numbers");

    const QByteArray hand_off = QByteArray::fromHex("00000464" "0000000000000001" "0000000000000001");
    const QByteArray other = QByteArray::fromHex("00000465" "0000000000000002" "0000000000000003");
    QTest::newRow("one message") << hand_off << QList<uint>{1124};
    QTest::newRow("two messages in one write") << hand_off + other << QList<uint>{1124, 1125};
    QTest::newRow("cut short") << hand_off.left(11) << QList<uint>{};
    QTest::newRow("whole message and a partial one") << hand_off + other.left(5) << QList<uint>{1124};
    QTest::newRow("nothing, just a look-up") << QByteArray() << QList<uint>{};
}

void TestHandOff::listener_takes_only_whole_messages()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<uint>, numbers);

    const QString title = unique_title("listener");
    WindowMessageServer server;
    QVERIFY(server.listen(main_window_class(), title));
    QList<uint> seen;
    connect(&server, &WindowMessageServer::message_received, this,
            [&seen](const MSG &m) { seen << m.message; });

    {
        HWND found = FindWindowW(main_window_class(), title);
        QVERIFY(found);
        QVERIFY(!FindWindowW(main_window_class(), title + QLatin1Char(' '))); // exact titles only
        QLocalSocket raw;
        raw.connectToServer(window_server_name(main_window_class(), title));
        QVERIFY(raw.waitForConnected(5000));
        raw.write(sent);
        QVERIFY(raw.waitForBytesWritten(5000) || sent.isEmpty());
        raw.disconnectFromServer();
    }
    QTRY_COMPARE(seen, numbers);
    QTest::qWait(100);
    QCOMPARE(seen, numbers);
}

void TestHandOff::live_listener_keeps_its_name()
{
    const QString title = unique_title("listener");
    WindowMessageServer first;
    QVERIFY(first.listen(main_window_class(), title));
    WindowMessageServer second;
    QVERIFY(!second.listen(main_window_class(), title));

    QSignalSpy received(&first, &WindowMessageServer::message_received);
    QVERIFY(PostMessageW(FindWindowW(main_window_class(), title), hand_off_message, 1, 1));
    QTRY_COMPARE(received.count(), 1);
    const MSG message = received.at(0).at(0).value<MSG>();
    QCOMPARE(message.message, hand_off_message);
    QCOMPARE(message.wParam, quintptr(1));
    QCOMPARE(message.lParam, qintptr(1));
}

void TestHandOff::only_a_private_folder_carries_the_hand_off_data()
{
    // What stands at TMP/qlx-<uid> when no system runtime folder of the user exists.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("used");
    QTest::newRow("nothing yet: made private") << "none" << true;
    QTest::newRow("a private folder of ours") << "private" << true;
    QTest::newRow("open to others") << "open" << false;
    QTest::newRow("another user's") << "foreign" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
}

void TestHandOff::only_a_private_folder_carries_the_hand_off()
{
    QFETCH(QString, setup);
    QFETCH(bool, used);
    if (QFileInfo(QStringLiteral("/run/user/%1").arg(::getuid())).isDir())
        QSKIP("the system runtime folder of this user is used instead");
    if (setup == "foreign" && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QByteArray own = QFile::encodeName(dir->path()) + "/qlx-" + QByteArray::number(::getuid());
    if (setup == "private" || setup == "open" || setup == "foreign")
        QVERIFY(::mkdir(own.constData(), 0700) == 0);
    if (setup == "open")
        QVERIFY(::chmod(own.constData(), 0777) == 0);
    if (setup == "foreign")
        QVERIFY(::chown(own.constData(), ::getuid() + 1, ::getgid()) == 0);
    if (setup == "link") {
        const QByteArray target = QFile::encodeName(dir->path()) + "/elsewhere";
        QVERIFY(::mkdir(target.constData(), 0700) == 0);
        QVERIFY(::symlink(target.constData(), own.constData()) == 0);
    }
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir->path()));
    const QString name = window_server_name(main_window_class(), QStringLiteral("Quellix"));
    qputenv("TMPDIR", saved);
    if (used) {
        QVERIFY(name.startsWith(QString::fromLocal8Bit(own) + QLatin1Char('/')));
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(own)).permissions() & 0x0077, QFile::Permissions()); // nothing for group or others
    } else {
        QCOMPARE(name, QString());
    }
}

QTEST_MAIN(TestHandOff)
#include "tst_handoff.moc"
