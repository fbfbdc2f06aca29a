#include "base/config.h"

#include "base/locations.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QSettings>
#include <QTemporaryFile>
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

const char *const gb2312_codec = "GB2312";
const char *const utf8_codec = "UTF-8";
const QByteArray utf8_bom = QByteArrayLiteral("\xEF\xBB\xBF");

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

// The text of bytes that are well-formed UTF-8 (overlong forms, surrogates and cut-off
// sequences are not); false for any other bytes.
bool decode_utf8(const QByteArray &bytes, QString *text)
{
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName(utf8_codec)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// How config.ini's bytes are to be read. Deployment files are prepared in GB2312, editors
// on Linux save UTF-8, with or without a byte-order mark. A GB2312 text of a few Chinese
// characters is almost never well-formed UTF-8, so:
// - a byte-order mark, or a file that is well-formed UTF-8 as a whole (plain ASCII too),
//   is UTF-8;
// - any other file is GB2312, except the lines that are well-formed UTF-8 and whose
//   characters beyond ASCII are all from U+0800 up (three bytes and more in UTF-8, as
//   Chinese is): a line added with a UTF-8 editor or `echo >>`. A GB2312 line is such by
//   chance about once in 700 for two characters, never for one.
struct FileText {
    QByteArray utf8;       // the file's text in UTF-8, without a byte-order mark
    bool as_is = true;     // utf8 holds the file's own bytes (after the mark)
    bool write_utf8 = false; // the file is UTF-8 beyond ASCII: written back in UTF-8
};

FileText file_text(const QByteArray &bytes)
{
    FileText result;
    const bool marked = bytes.startsWith(utf8_bom);
    result.utf8 = marked ? bytes.mid(utf8_bom.size()) : bytes;
    QString text;
    if (decode_utf8(result.utf8, &text)) {
        result.write_utf8 = marked || text.size() != result.utf8.size();
        return result;
    }
    result.write_utf8 = marked;
    result.as_is = false;
    QTextCodec *const gb2312 = QTextCodec::codecForName(gb2312_codec);
    QList<QByteArray> lines = result.utf8.split('\n');
    for (QByteArray &line : lines) {
        QString utf8_text;
        bool utf8_line = decode_utf8(line, &utf8_text);
        for (int i = 0; utf8_line && i < utf8_text.size(); ++i) {
            const ushort c = utf8_text.at(i).unicode();
            utf8_line = c < 0x80 || c >= 0x800;
        }
        if (!utf8_line)
            line = gb2312->toUnicode(line).toUtf8();
    }
    result.utf8 = lines.join('\n');
    return result;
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
    bool write_utf8 = false; // the version read was UTF-8 beyond ASCII (see file_text)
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

// Every entry of an INI file read with codec (Qt's own parser: quoting, escapes and lists
// read as the writer writes them).
void read_entries(const QString &path, const char *codec, QVariantMap *entries)
{
    QSettings reader(path, QSettings::IniFormat);
    reader.setIniCodec(codec);
    const QStringList keys = reader.allKeys();
    for (const QString &k : keys)
        entries->insert(k, reader.value(k));
}

void ConfigFile::load()
{
    stamp = stamp_of(path);
    entries.clear();
    unsaved = false;
    write_utf8 = false;
    if (stamp.exists) {
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const FileText text = file_text(bytes);
        write_utf8 = text.write_utf8;
        if (text.as_is) {
            read_entries(path, utf8_codec, &entries);
        } else {
            // Lines in two encodings: the parser reads a copy made all UTF-8.
            QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/quellix-config-XXXXXX.ini"));
            if (copy.open() && copy.write(text.utf8) == text.utf8.size() && copy.flush()) {
                read_entries(copy.fileName(), utf8_codec, &entries);
            } else {
                qCWarning(lcConfig) << "no temporary copy of" << path << "; read as GB2312 alone";
                read_entries(path, gb2312_codec, &entries);
            }
        }
        // A version written while it was being read is read again at its own event.
    }
    qCDebug(lcConfig) << "read" << path << entries.size() << "entries"
                      << (write_utf8 ? "(UTF-8)" : "");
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

    // A writer that parsed the file itself would take hand-written GB2312 bytes for Latin-1
    // and write them back as garbage. So it is cleared and handed every entry as read. A
    // file in UTF-8 stays UTF-8 (without a byte-order mark); any other is written without
    // a codec, which escapes all non-ASCII characters: it becomes plain ASCII, which reads
    // the same whatever the encoding its next editor assumes.
    bool ok = false;
    {
        QSettings writer(path, QSettings::IniFormat);
        if (write_utf8)
            writer.setIniCodec(utf8_codec);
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
