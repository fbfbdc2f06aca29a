// A second launch of the real program hands off to the running window and ends. The
// running window is mostly built in this process so its state can be watched, with the
// config.ini of the second launch, which is QLX itself copied into a folder of its own.

#include "base/config.h"
#include "base/singleinstance.h"
#include "ui/quellixreceiver.h"
#include "base/resources_init.h"

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTest>
#include <QUuid>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class QuellixReceiverProbe
{
public:
    static SingleInstance *instance(QuellixReceiver &w) { return w.single_instance; }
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
    QString config() const { return dir.filePath(QStringLiteral("config.ini")); }
    QByteArray config_bytes() const
    {
        QFile f(config());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The window of this process uses this folder's config.ini, as the launched QLX does.
    void use_here() const { set_config_directory_for_tests(dir.path()); }
};

void start(QProcess &process, const ProgramFolder &folder, const QString &display = QString())
{
    if (!display.isNull()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
    }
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
    void edited_title_does_not_hide_a_running_receiver();
    void socket_of_killed_instance_does_not_block_a_start();
    void launch_on_another_display_starts_its_own();
    void two_launches_at_once_leave_one_receiver();
    void listener_takes_only_whole_requests_data();
    void listener_takes_only_whole_requests();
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
    QTest::addColumn<bool>("edit_titles");     // config.ini's titles edited while it runs
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("state_after");

    QTest::newRow("chinese, hidden") << "zh" << false << false << false << "hidden"
                                     << int(Qt::WindowNoState);
    QTest::newRow("english, hidden") << "en" << false << false << false << "hidden"
                                     << int(Qt::WindowNoState);
    QTest::newRow("english, minimized") << "en" << false << false << false << "minimized"
                                        << int(Qt::WindowNoState);
    QTest::newRow("chinese, maximized then minimized")
        << "zh" << false << false << false << "maximized-minimized" << int(Qt::WindowMaximized);
    QTest::newRow("switched to chinese after start, hidden")
        << "en" << true << false << false << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("both keys the same title, hidden")
        << "en" << false << true << false << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("titles edited while it runs, hidden")
        << "en" << false << false << true << "hidden" << int(Qt::WindowNoState);
}

void TestHandOff::second_launch_brings_back_the_first()
{
    QFETCH(QString, language);
    QFETCH(bool, switch_to_chinese);
    QFETCH(bool, same_titles);
    QFETCH(bool, edit_titles);
    QFETCH(QString, before);
    QFETCH(int, state_after);

    const QString title_en = unique_title("Quellix");
    const QString title_ch = same_titles ? title_en : unique_title("量具接收器");
    ProgramFolder folder(title_en, title_ch, language);
    folder.use_here();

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
    QSignalSpy received(Probe::instance(first), &SingleInstance::activation_requested);
    if (edit_titles) {
        write_config(folder.config(), QStringLiteral("MAIN/appname_en"), unique_title("Edited"));
        write_config(folder.config(), QStringLiteral("MAIN/appname_ch"), unique_title("改过"));
    }

    // The second launch must never start a receiver of its own.
    const QByteArray config_before = folder.config_bytes();
    QProcess second;
    start(second, folder);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(folder.config_bytes(), config_before); // no window was built there

    QTRY_COMPARE(received.count(), 1);
    QTRY_VERIFY(first.isVisible());
    QVERIFY(!first.isMinimized());
    QCOMPARE(int(first.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)), state_after);
    QTest::qWait(100);
    QCOMPARE(received.count(), 1); // once
}

// Both launches real processes, as on the desktop: the running one holds its claim, so a
// launch that missed it would wait for it in vain and fail.
void TestHandOff::edited_title_does_not_hide_a_running_receiver()
{
    ProgramFolder folder(unique_title("Quellix"), unique_title("量具接收器"), QStringLiteral("en"));
    QProcess first;
    start(first, folder);
    const auto stop_first = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(20000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SingleInstance::server_name_for(folder.config())), 20000);

    // Edited by hand (GB2312, as deployment files are) while it runs.
    const QByteArray edited = "[MAIN]\nappname_en=Quellix Receiver 2\nappname_ch="
                              + QTextCodec::codecForName("GB2312")->fromUnicode(
                                  QStringLiteral("量具接收器 第二车间"))
                              + "\nlanguage=zh\n";
    QFile file(folder.config());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(edited), qint64(edited.size()));
    file.close();

    QProcess second;
    start(second, folder);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
}

void TestHandOff::socket_of_killed_instance_does_not_block_a_start()
{
    // A first instance that dies without cleaning up leaves its socket behind.
    ProgramFolder folder(unique_title("Quellix"), unique_title("量具接收器"), QStringLiteral("en"));
    QProcess crashed;
    start(crashed, folder);
    const QString socket = SingleInstance::server_name_for(folder.config());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
    crashed.kill();
    QVERIFY(crashed.waitForFinished(20000));
    QVERIFY(QFile::exists(socket));

    folder.use_here();
    QuellixReceiver first;
    QCOMPARE(Probe::instance(first)->server_name(), socket);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    first.hide();

    QProcess second;
    start(second, folder);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(first.isVisible());
}

void TestHandOff::launch_on_another_display_starts_its_own()
{
    ProgramFolder folder(unique_title("Quellix"), unique_title("量具接收器"), QStringLiteral("en"));
    folder.use_here();
    QuellixReceiver first;
    QVERIFY(!Probe::instance(first)->server_name().isEmpty());
    QSignalSpy received(Probe::instance(first), &SingleInstance::activation_requested);

    // The same user on a display of its own (the screen number of an X display is not one).
    const QString here = qEnvironmentVariable("DISPLAY");
    const QString other = here == QLatin1String(":97") ? QStringLiteral(":98") : QStringLiteral(":97");
    QProcess second;
    start(second, folder, other);
    qputenv("DISPLAY", other.toLocal8Bit() + ".0");
    const QString own_socket = SingleInstance::server_name_for(folder.config());
    qputenv("DISPLAY", here.toLocal8Bit());
    QVERIFY(own_socket != Probe::instance(first)->server_name());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(own_socket), 20000); // its own receiver listens
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(received.count(), 0);
    second.kill();
    QVERIFY(second.waitForFinished(20000));
}

// A double click twice: the second launch comes while the first still builds its window,
// before it listens. It waits for it and hands off instead of starting a second receiver.
void TestHandOff::two_launches_at_once_leave_one_receiver()
{
    const QString title_en = unique_title("Quellix");
    const QString title_ch = unique_title("量具接收器");
    ProgramFolder folder(title_en, title_ch, QStringLiteral("en"));
    QProcess first, second;
    start(first, folder);
    start(second, folder);
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning, 30000);
    QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess &running = &ended == &first ? second : first;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QTest::qWait(500);
    QCOMPARE(running.state(), QProcess::Running);
    running.kill();
    QVERIFY(running.waitForFinished(20000));
}

void TestHandOff::listener_takes_only_whole_requests_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("activations");

    QTest::newRow("one request") << QByteArray("activate\n") << 1;
    QTest::newRow("two requests in one write") << QByteArray("activate\nactivate\n") << 2;
    QTest::newRow("cut short") << QByteArray("activ") << 0;
    QTest::newRow("whole request and a partial one") << QByteArray("activate\nact") << 1;
    QTest::newRow("something else, then a request") << QByteArray("quit\nactivate\n") << 0;
    QTest::newRow("a long line without an end") << QByteArray(4096, 'a') << 0;
    QTest::newRow("nothing, just a look-up") << QByteArray() << 0;
}

void TestHandOff::listener_takes_only_whole_requests()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, activations);

    const QString config = dir->filePath(QStringLiteral("config.ini"));
    SingleInstance server;
    QVERIFY(server.listen(config));
    QSignalSpy received(&server, &SingleInstance::activation_requested);
    {
        QLocalSocket raw;
        raw.connectToServer(SingleInstance::server_name_for(config));
        QVERIFY(raw.waitForConnected(5000));
        raw.write(sent);
        QVERIFY(raw.waitForBytesWritten(5000) || sent.isEmpty());
        raw.disconnectFromServer();
    }
    QTRY_COMPARE(received.count(), activations);
    QTest::qWait(100);
    QCOMPARE(received.count(), activations);
}

void TestHandOff::live_listener_keeps_its_name()
{
    // config.ini need not exist yet: it is made at the first change.
    const QString config = dir->filePath(QStringLiteral("config.ini"));
    SingleInstance first;
    QVERIFY(first.listen(config));
    SingleInstance second;
    QVERIFY(!second.listen(config));

    QSignalSpy received(&first, &SingleInstance::activation_requested);
    QVERIFY(!SingleInstance::activate_running(dir->filePath(QStringLiteral("other/config.ini"))));
    QCOMPARE(received.count(), 0);
    // The same file by another name: through a link to its folder, with "..", and once it
    // exists.
    const QString link = dir->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(dir->path(), link));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub")));
    QVERIFY(SingleInstance::activate_running(link + QStringLiteral("/config.ini")));
    QVERIFY(SingleInstance::activate_running(dir->filePath(QStringLiteral("sub/../config.ini"))));
    write_config(config, QStringLiteral("MAIN/appname_en"), unique_title("Quellix"));
    QVERIFY(SingleInstance::activate_running(link + QStringLiteral("/config.ini")));
    QTRY_COMPARE(received.count(), 3);
}

void TestHandOff::only_a_private_folder_carries_the_hand_off_data()
{
    // What stands at TMP/qlx-<uid> when no system runtime folder of the user exists, and
    // at the folder of last resort in the home.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("home_setup");
    QTest::addColumn<QString>("used"); // "temp", "home" or "" (no hand-off)
    QTest::newRow("nothing yet: made private") << "none" << "none" << "temp";
    QTest::newRow("a private folder of ours") << "private" << "none" << "temp";
    QTest::newRow("open to others: the home's") << "open" << "none" << "home";
    QTest::newRow("another user's: the home's") << "foreign" << "none" << "home";
    QTest::newRow("a link to a private folder: the home's") << "link" << "none" << "home";
    QTest::newRow("the home's open to others too") << "open" << "open" << "";
}

void TestHandOff::only_a_private_folder_carries_the_hand_off()
{
    QFETCH(QString, setup);
    QFETCH(QString, home_setup);
    QFETCH(QString, used);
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
    const QString home = dir->filePath(QStringLiteral("home"));
    const QString home_folder =
        home + QStringLiteral("/.cache/quellix-") + QSysInfo::machineHostName();
    QVERIFY(QDir().mkpath(home_folder));
    QVERIFY(QFile::setPermissions(home_folder, home_setup == "open" ? QFile::Permissions(0x7777)
                                                                    : QFile::Permissions(0x7000)));
    if (home_setup == "none")
        QVERIFY(QDir().rmdir(home_folder));
    SingleInstance::set_home_for_tests(home);
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir->path()));
    const auto restore = qScopeGuard([saved] {
        qputenv("TMPDIR", saved);
        SingleInstance::set_home_for_tests(QString());
    });

    const QString config = dir->filePath(QStringLiteral("config.ini"));
    const QString name = SingleInstance::server_name_for(config);
    QString folder;
    if (used == "temp")
        folder = QString::fromLocal8Bit(own);
    else if (used == "home")
        folder = home_folder;
    if (folder.isEmpty()) {
        QCOMPARE(name, QString());
    } else {
        QVERIFY2(name.startsWith(folder + QLatin1Char('/')), qPrintable(name));
        // nothing for group or others
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
        // And the hand-off goes through it.
        SingleInstance running;
        QVERIFY(running.listen(config));
        QSignalSpy received(&running, &SingleInstance::activation_requested);
        QVERIFY(SingleInstance::activate_running(config));
        QTRY_COMPARE(received.count(), 1);
    }
}

QTEST_MAIN(TestHandOff)
#include "tst_handoff.moc"
