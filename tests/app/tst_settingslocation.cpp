// Where config.ini and the program's records live: beside a portable program, in the
// user's XDG folders for an installed one.

#include "base/config.h"
#include "base/locations.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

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

// Sets an environment variable for the rest of the test function; null unsets it.
class EnvironmentSetting
{
public:
    EnvironmentSetting(const char *name, const QString &value) : name(name), saved(qgetenv(name)), was_set(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentSetting()
    {
        if (was_set)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    QByteArray saved;
    bool was_set;
};

} // namespace

class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void location_data();
    void location();
    void first_start_copies_the_default_later_starts_keep_the_users_file();
    void program_files_found_beside_the_program_or_installed_data();
    void program_files_found_beside_the_program_or_installed();

private:
    // The program folder in each layout, under the test's own root.
    QString make_program_folder(const QString &layout);

    std::unique_ptr<QTemporaryDir> root;
};

void TestSettingsLocation::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
}

QString TestSettingsLocation::make_program_folder(const QString &layout)
{
    if (layout == QLatin1String("installed")) {
        QDir().mkpath(root->filePath(QStringLiteral("usr/bin")));
        QDir().mkpath(root->filePath(QStringLiteral("usr/share/quellix")));
        return root->filePath(QStringLiteral("usr/bin"));
    }
    const QString dir = root->filePath(QStringLiteral("portable"));
    QDir().mkpath(dir);
    if (layout == QLatin1String("read-only"))
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return dir;
}

void TestSettingsLocation::location_data()
{
    QTest::addColumn<QString>("layout");          // writable, read-only, installed
    QTest::addColumn<QString>("xdg_config_home"); // null: unset
    QTest::addColumn<QString>("xdg_data_home");
    QTest::addColumn<QString>("config_file");     // relative to the test root
    QTest::addColumn<QString>("data_folder");

    const QString unset;
    QTest::newRow("writable folder: beside the executable")
        << "writable" << unset << unset << "portable/config.ini" << "portable";
    QTest::newRow("writable folder, XDG folders set: still beside it")
        << "writable" << "xdg/config" << "xdg/data" << "portable/config.ini" << "portable";
    QTest::newRow("read-only folder: ~/.config, ~/.local/share")
        << "read-only" << unset << unset << "home/.config/quellix/config.ini"
        << "home/.local/share/quellix";
    QTest::newRow("read-only folder, XDG folders set")
        << "read-only" << "xdg/config" << "xdg/data" << "xdg/config/quellix/config.ini"
        << "xdg/data/quellix";
    QTest::newRow("installed (root can write bin/ too)")
        << "installed" << unset << unset << "home/.config/quellix/config.ini"
        << "home/.local/share/quellix";
    QTest::newRow("installed, XDG folders set")
        << "installed" << "xdg/config" << "xdg/data" << "xdg/config/quellix/config.ini"
        << "xdg/data/quellix";
    QTest::newRow("installed, XDG folders empty: the defaults")
        << "installed" << "" << "" << "home/.config/quellix/config.ini"
        << "home/.local/share/quellix";
    QTest::newRow("installed, relative XDG folders are ignored")
        << "installed" << "relative/config" << "relative/data"
        << "home/.config/quellix/config.ini" << "home/.local/share/quellix";
}

void TestSettingsLocation::location()
{
    QFETCH(QString, layout);
    QFETCH(QString, xdg_config_home);
    QFETCH(QString, xdg_data_home);
    QFETCH(QString, config_file);
    QFETCH(QString, data_folder);
    if (layout == QLatin1String("read-only") && ::getuid() == 0)
        QSKIP("root can write any folder; the installed rows show the same rule");

    const auto absolute = [this](const QString &path) {
        return path.isEmpty() || path.startsWith(QLatin1String("relative")) ? path
                                                                            : root->filePath(path);
    };
    const EnvironmentSetting home("HOME", root->filePath(QStringLiteral("home")));
    const EnvironmentSetting config_home("XDG_CONFIG_HOME", absolute(xdg_config_home));
    const EnvironmentSetting data_home("XDG_DATA_HOME", absolute(xdg_data_home));
    const QString app_dir = make_program_folder(layout);
    const auto writable_again = qScopeGuard([app_dir] {
        QFile::setPermissions(app_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    const SettingsLocation where = settings_location(app_dir);
    QCOMPARE(where.config_file, root->filePath(config_file));
    QCOMPARE(where.data_folder, root->filePath(data_folder));
    QCOMPARE(where.portable, layout == QLatin1String("writable"));
}

void TestSettingsLocation::first_start_copies_the_default_later_starts_keep_the_users_file()
{
    const EnvironmentSetting home("HOME", root->filePath(QStringLiteral("home")));
    const EnvironmentSetting config_home("XDG_CONFIG_HOME", QString());
    const QString app_dir = make_program_folder(QStringLiteral("installed"));
    const QString user_file = root->filePath(QStringLiteral("home/.config/quellix/config.ini"));

    // Nothing installed to copy: nothing made yet, as in a portable folder.
    QCOMPARE(prepare_settings_location(app_dir).config_file, user_file);
    QVERIFY(!QFile::exists(user_file));

    // The installed default, read-only as a package leaves it, with a title in GB2312.
    const QString default_file = root->filePath(QStringLiteral("usr/share/quellix/config.ini"));
    const QByteArray installed = "[MAIN]\nappname_ch=\xc1\xbf\xbe\xdf\nallow_autodata=0\n";
    put(default_file, installed);
    QVERIFY(QFile::setPermissions(default_file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    prepare_settings_location(app_dir);
    QCOMPARE(bytes_of(user_file), installed);
    QCOMPARE(read_config(user_file, QStringLiteral("MAIN/appname_ch"), QString()).toString(),
             QStringLiteral("量具"));
    write_config(user_file, QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
    QVERIFY(!config_last_write_failed());
    const QByteArray users = bytes_of(user_file);
    QVERIFY(users.contains("language=zh"));

    // A later start, also after the package brought a new default: the user's file stays.
    QVERIFY(QFile::setPermissions(default_file, QFile::ReadOwner | QFile::WriteOwner));
    put(default_file, "[MAIN]\nappname_en=New\n");
    prepare_settings_location(app_dir);
    QCOMPARE(bytes_of(user_file), users);
}

void TestSettingsLocation::program_files_found_beside_the_program_or_installed_data()
{
    QTest::addColumn<QString>("layout");   // portable (build folder) or installed
    QTest::addColumn<QStringList>("where"); // folders, relative to the root, holding the file
    QTest::addColumn<QString>("found");    // relative to the root; empty: not found

    QTest::newRow("beside the program") << "portable" << QStringList{"portable"}
                                        << "portable/com.png";
    QTest::newRow("installed data") << "installed" << QStringList{"usr/share/quellix"}
                                    << "usr/share/quellix/com.png";
    QTest::newRow("beside wins over installed data")
        << "installed" << QStringList{"usr/bin", "usr/share/quellix"} << "usr/bin/com.png";
    QTest::newRow("only in the working directory: not found")
        << "installed" << QStringList{"work"} << QString();
}

void TestSettingsLocation::program_files_found_beside_the_program_or_installed()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, where);
    QFETCH(QString, found);
    const QString app_dir = make_program_folder(layout == QLatin1String("installed")
                                                    ? QStringLiteral("installed")
                                                    : QStringLiteral("writable"));
    for (const QString &folder : where) {
        QVERIFY(QDir().mkpath(root->filePath(folder)));
        put(root->filePath(folder + QStringLiteral("/com.png")), "png");
    }
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("work"))));
    QVERIFY(QDir::setCurrent(root->filePath(QStringLiteral("work"))));
    const QString file = program_file(QStringLiteral("com.png"), app_dir);
    QVERIFY(QDir::setCurrent(cwd));
    QCOMPARE(file, found.isEmpty() ? QString() : root->filePath(found));
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
