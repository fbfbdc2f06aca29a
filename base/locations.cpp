#include "base/locations.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QString program_folder_for_tests;

// <prefix>/share/quellix for a program in <prefix>/bin.
QString installed_data_folder(const QString &app_dir)
{
    return QDir::cleanPath(app_dir + QStringLiteral("/../share/") + program_folder_name());
}

bool installed(const QString &app_dir)
{
    return QFileInfo(app_dir).fileName() == QLatin1String("bin")
           && QFileInfo(installed_data_folder(app_dir)).isDir();
}

// An XDG base folder (XDG_CONFIG_HOME, XDG_DATA_HOME): the variable when it holds an absolute path,
// else the default under the home.
QString xdg_folder(const char *variable, const QString &default_under_home)
{
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return QDir::homePath() + QLatin1Char('/') + default_under_home;
}

} // namespace

QString program_file(const QString &name, const QString &app_dir)
{
    QString dir = app_dir;
    if (dir.isEmpty())
        dir = program_folder_for_tests.isEmpty() ? QCoreApplication::applicationDirPath()
                                                 : program_folder_for_tests;
    const QString beside = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside))
        return beside;
    const QString shared = installed_data_folder(dir) + QLatin1Char('/') + name;
    if (QFileInfo::exists(shared))
        return shared;
    return QString();
}

void set_program_folder_for_tests(const QString &dir) { program_folder_for_tests = dir; }

SettingsLocation settings_location(const QString &app_dir)
{
    SettingsLocation where;
    where.portable = !installed(app_dir)
                     && ::access(QFile::encodeName(app_dir).constData(), W_OK | X_OK) == 0;
    if (where.portable) {
        where.config_file = app_dir + QStringLiteral("/config.ini");
        where.data_folder = app_dir;
        return where;
    }
    where.config_file = xdg_folder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/')
                        + program_folder_name() + QStringLiteral("/config.ini");
    where.data_folder = xdg_folder("XDG_DATA_HOME", QStringLiteral(".local/share"))
                        + QLatin1Char('/') + program_folder_name();
    return where;
}

SettingsLocation prepare_settings_location(const QString &app_dir)
{
    const SettingsLocation where = settings_location(app_dir);
    if (where.portable || QFileInfo::exists(where.config_file))
        return where;
    const QString folder = QFileInfo(where.config_file).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcConfig) << "cannot make" << folder;
        return where;
    }
    const QString default_file = program_file(QStringLiteral("config.ini"), app_dir);
    if (default_file.isEmpty()) // written at the first change, as in a portable folder
        return where;
    // The installed default may be read-only; the user's copy is the user's to change.
    if (QFile::copy(default_file, where.config_file)) {
        QFile::setPermissions(where.config_file, QFile::ReadOwner | QFile::WriteOwner);
        qCInfo(lcConfig) << "settings made from" << default_file << "at" << where.config_file;
    } else {
        qCWarning(lcConfig) << "cannot copy" << default_file << "to" << where.config_file;
    }
    return where;
}
