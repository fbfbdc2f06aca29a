#include "base/config.h"

#include "base/locations.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QSettings>
#include <QTextCodec>

#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString test_directory;
bool last_write_failed = false;
bool failure_told = false;
std::function<void(const QString &)> failure_notifier;

const char *const read_codec = "GB2312";

// Flushes one file or folder to the disk; QSettings only renames its temporary file
// into place, which a power cut right after a reading could still undo.
bool sync_to_disk(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// What identifies one version of the file on disk: a rename over it, an edit in place
// or its removal all change it, so an unchanged stamp needs no parse.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
               && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};

Stamp stamp_of(const QString &path)
{
    Stamp s;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

// The settings store's own key form: a leading or trailing "/" and doubled ones do not count.
QString normalized_key(const QString &key)
{
    if (!key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/'))
        && !key.contains(QLatin1String("//")))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// A value as a later read of the file gives it back: the INI format stores numbers and
// switches as text.
QVariant stored_form(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toString();
    default:
        return value;
    }
}

// One settings file, read once and held in memory. The folder and the file are watched,
// so a hand edit (in place, or by an editor that renames a new file over it) is read again
// from the event loop, and readings never wait for the disk.
class ConfigFile
{
public:
    explicit ConfigFile(const QString &path) : path(path) { load(); }

    QVariant value(const QString &key, const QVariant &default_value) const
    {
        const auto it = entries.constFind(normalized_key(key));
        return it == entries.cend() ? default_value : it.value();
    }

    void write(const QString &key, const QVariant &value);

    // From the watcher: parses the file again unless it is still the version last seen.
    void reload_if_changed()
    {
        if (stamp_of(path) != stamp)
            load();
        else
            watch();
    }

    const QString path;

private:
    void load();
    void watch();

    QVariantMap entries;
    Stamp stamp;          // of the version that entries hold
    bool unsaved = false; // entries hold a value that the last write could not store
};

std::unordered_map<QString, std::unique_ptr<ConfigFile>> &open_files()
{
    static std::unordered_map<QString, std::unique_ptr<ConfigFile>> files;
    return files;
}

// One watcher for every settings file (each watcher costs an inotify instance, of which a
// user has few). Made once an application object exists, which runs its events.
QFileSystemWatcher *watcher()
{
    static QPointer<QFileSystemWatcher> instance;
    if (!instance && QCoreApplication::instance()) {
        instance = new QFileSystemWatcher(QCoreApplication::instance());
        const auto changed = [](const QString &where) {
            for (const auto &entry : open_files()) {
                ConfigFile &file = *entry.second;
                if (file.path == where || QFileInfo(file.path).absolutePath() == where)
                    file.reload_if_changed();
            }
        };
        QObject::connect(instance, &QFileSystemWatcher::fileChanged, instance, changed);
        QObject::connect(instance, &QFileSystemWatcher::directoryChanged, instance, changed);
    }
    return instance;
}

void ConfigFile::watch()
{
    QFileSystemWatcher *w = watcher();
    if (!w)
        return;
    // Watching the folder sees the file appear, vanish or be renamed over; watching the
    // file sees edits in place. A file watch ends with the file it was on, so it is renewed.
    const QString folder = QFileInfo(path).absolutePath();
    if (!w->directories().contains(folder) && QFileInfo(folder).isDir())
        w->addPath(folder);
    if (stamp.exists && !w->files().contains(path))
        w->addPath(path);
}

void ConfigFile::load()
{
    stamp = stamp_of(path);
    entries.clear();
    unsaved = false;
    if (stamp.exists) {
        QSettings reader(path, QSettings::IniFormat);
        reader.setIniCodec(read_codec);
        const QStringList keys = reader.allKeys();
        for (const QString &k : keys)
            entries.insert(k, reader.value(k));
        // A version written while it was being read is read again at its own event.
    }
    qCDebug(lcConfig) << "read" << path << entries.size() << "entries";
    watch();
}

void ConfigFile::write(const QString &key, const QVariant &value)
{
    // A hand edit whose event has not come yet must not be overwritten by the old entries.
    reload_if_changed();
    const QString k = normalized_key(key);
    const QVariant v = stored_form(value);
    const auto it = entries.constFind(k);
    if (it != entries.cend() && it.value() == v && !unsaved)
        return; // the file holds it already
    entries.insert(k, v);

    // A codec-less writer that parsed the file itself would take hand-written GB2312 bytes
    // for Latin-1 and write them back as garbage. So it is cleared and handed every entry
    // as read through the GB2312 reader; it escapes all non-ASCII characters and the file
    // stays plain ASCII.
    bool ok = false;
    {
        QSettings writer(path, QSettings::IniFormat);
        writer.clear();
        for (auto e = entries.cbegin(); e != entries.cend(); ++e)
            writer.setValue(e.key(), e.value());
        writer.sync();
        ok = writer.status() == QSettings::NoError;
    }
    if (ok) {
        ok = sync_to_disk(path, O_RDONLY)
             && sync_to_disk(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    }
    last_write_failed = !ok;
    // The program goes on with its values in memory either way.
    unsaved = !ok;
    if (ok) {
        stamp = stamp_of(path); // our own version: its events need no parse
        watch();
        return;
    }

    qCWarning(lcConfig) << "cannot write" << path;
    if (failure_notifier && !failure_told) {
        failure_told = true;
        failure_notifier(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    }
}

ConfigFile &file_at(const QString &path)
{
    auto &files = open_files();
    const auto it = files.find(path);
    if (it != files.end())
        return *it->second;
    return *files.emplace(path, std::make_unique<ConfigFile>(path)).first->second;
}

} // namespace

namespace {

// Decided once per run: where the settings are does not change while the program runs.
const SettingsLocation &settings_location_of_this_program()
{
    static SettingsLocation where;
    if (where.config_file.isEmpty() && QCoreApplication::instance())
        where = prepare_settings_location(QCoreApplication::applicationDirPath());
    return where;
}

} // namespace

QString config_path()
{
    if (!test_directory.isEmpty())
        return test_directory + QStringLiteral("/config.ini");
    return settings_location_of_this_program().config_file;
}

QString data_folder()
{
    const QString folder = test_directory.isEmpty()
                               ? settings_location_of_this_program().data_folder
                               : test_directory;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        qCWarning(lcConfig) << "cannot make" << folder;
    return folder;
}

QVariant read_config(const QString &path, const QString &key, const QVariant &default_value)
{
    return file_at(path).value(key, default_value);
}

void write_config(const QString &path, const QString &key, const QVariant &value)
{
    file_at(path).write(key, value);
}

bool config_last_write_failed() { return last_write_failed; }

void set_config_write_failure_notifier(std::function<void(const QString &path)> notifier)
{
    failure_notifier = std::move(notifier);
    failure_told = false;
}

void set_config_directory_for_tests(const QString &dir) { test_directory = dir; }
