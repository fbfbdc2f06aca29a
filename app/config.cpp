#include "app/config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

#include <fcntl.h>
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

} // namespace

QString config_path()
{
    const QString dir = test_directory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                 : test_directory;
    return dir + QStringLiteral("/config.ini");
}

QVariant read_config(const QString &path, const QString &key, const QVariant &default_value)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec(read_codec);
    return settings.value(key, default_value);
}

void write_config(const QString &path, const QString &key, const QVariant &value)
{
    // A codec-less QSettings that parses the file itself takes hand-written GB2312 bytes
    // for Latin-1 and writes them back as garbage. So every entry is read through the
    // GB2312 reader first and handed to the writer explicitly; the writer then escapes
    // all non-ASCII characters and the file stays plain ASCII.
    QVariantMap entries;
    {
        QSettings reader(path, QSettings::IniFormat);
        reader.setIniCodec(read_codec);
        const QStringList keys = reader.allKeys();
        for (const QString &k : keys)
            entries.insert(k, reader.value(k));
    }

    QSettings writer(path, QSettings::IniFormat);
    writer.clear();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        writer.setValue(it.key(), it.value());
    writer.setValue(key, value);
    writer.sync();

    bool ok = writer.status() == QSettings::NoError;
    if (ok) {
        ok = sync_to_disk(path, O_RDONLY)
             && sync_to_disk(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    }
    last_write_failed = !ok;
    if (ok)
        return;

    qDebug() << "config: cannot write" << path;
    if (failure_notifier && !failure_told) {
        failure_told = true;
        failure_notifier(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    }
}

bool config_last_write_failed() { return last_write_failed; }

void set_config_write_failure_notifier(std::function<void(const QString &path)> notifier)
{
    failure_notifier = std::move(notifier);
    failure_told = false;
}

void set_config_directory_for_tests(const QString &dir) { test_directory = dir; }
