// What a save hands the disk, in order: the new file whole and synced, then renamed over the
// workbook, then the folder synced, all before save() returns. A power cut at any moment then
// leaves the old workbook or the new one, and a save reported done stays done; a killed
// process alone (tst_xlsxcrash) cannot tell a save that skipped a sync.
//
// The sync and rename calls are interposed: this executable defines them, so every call of
// the engine linked into it comes here first; each is recorded, then passed on to the C
// library's own.
#include "sheet/xlsx/workbook.h"

#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Call {
    enum Kind { Sync, Rename } kind = Sync;
    dev_t dev = 0; // Sync: the file or folder synced; Rename: the file renamed
    ino_t ino = 0;
    bool folder = false;  // Sync of a folder
    off_t size = 0;       // Sync: the file's size then
    ino_t into = 0;       // Rename: the folder it lands in
    std::string new_name; // Rename: its name there
};

std::mutex calls_lock;
std::vector<Call> calls;
bool recording = false;

template <typename F>
F next_definition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record_sync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    const std::lock_guard<std::mutex> hold(calls_lock);
    if (recording)
        calls.push_back({Call::Sync, st.st_dev, st.st_ino, S_ISDIR(st.st_mode), st.st_size, 0, {}});
}

// Before the rename: the file about to be renamed, and the folder it goes to.
void look_at_rename(int old_dir, const char *old_name, int new_dir, const char *new_name, Call &call)
{
    const std::string target(new_name);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    struct stat st, into;
    if (fstatat(old_dir, old_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || fstatat(new_dir, folder.c_str(), &into, 0) != 0)
        return;
    call = {Call::Rename, st.st_dev, st.st_ino, false, 0, into.st_ino,
            slash == std::string::npos ? target : target.substr(slash + 1)};
}

void record_rename(const Call &call)
{
    const std::lock_guard<std::mutex> hold(calls_lock);
    if (recording && call.kind == Call::Rename && call.ino)
        calls.push_back(call);
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static const auto next = next_definition<int (*)(int)>("fsync");
    const int r = next(fd);
    if (r == 0)
        record_sync(fd);
    return r;
}

int fdatasync(int fd)
{
    static const auto next = next_definition<int (*)(int)>("fdatasync");
    const int r = next(fd);
    if (r == 0)
        record_sync(fd);
    return r;
}

int rename(const char *old_name, const char *new_name) __THROW
{
    static const auto next = next_definition<int (*)(const char *, const char *)>("rename");
    Call call;
    look_at_rename(AT_FDCWD, old_name, AT_FDCWD, new_name, call);
    const int r = next(old_name, new_name);
    if (r == 0)
        record_rename(call);
    return r;
}

int renameat(int old_dir, const char *old_name, int new_dir, const char *new_name) __THROW
{
    static const auto next = next_definition<int (*)(int, const char *, int, const char *)>("renameat");
    Call call;
    look_at_rename(old_dir, old_name, new_dir, new_name, call);
    const int r = next(old_dir, old_name, new_dir, new_name);
    if (r == 0)
        record_rename(call);
    return r;
}

int renameat2(int old_dir, const char *old_name, int new_dir, const char *new_name, unsigned flags) __THROW
{
    static const auto next = next_definition<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    Call call;
    look_at_rename(old_dir, old_name, new_dir, new_name, call);
    const int r = next(old_dir, old_name, new_dir, new_name, flags);
    if (r == 0)
        record_rename(call);
    return r;
}

} // extern "C"

class TestXlsxDurability final : public QObject
{
    Q_OBJECT

private slots:
    void save_syncs_file_then_folder_data();
    void save_syncs_file_then_folder();
};

void TestXlsxDurability::save_syncs_file_then_folder_data()
{
    QTest::addColumn<QString>("before"); // what happened before the save looked at
    QTest::newRow("first save") << QString();
    QTest::newRow("a save after another") << "saved";
    QTest::newRow("file gone: written anew") << "removed";
    QTest::newRow("another program's save read first") << "replaced";
}

void TestXlsxDurability::save_syncs_file_then_folder()
{
    QFETCH(QString, before);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rich.xlsx"));
    QVERIFY(QFile::copy(QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const std::string local = QFile::encodeName(path).toStdString();
    std::string error;
    auto wb = xlsx::Workbook::open(local, error);
    QVERIFY2(wb, error.c_str());
    if (before == "saved")
        QVERIFY2(wb->set_cell(0, {2, 7}, "1.5", error) && wb->save(error), error.c_str());
    else if (before == "removed")
        QVERIFY(QFile::remove(path));
    else if (before == "replaced") {
        auto other = xlsx::Workbook::open(local, error);
        QVERIFY(other && other->set_cell(1, {2, 5}, "operator", error) && other->save(error));
    }
    QVERIFY(wb->set_cell(0, {2, 8}, "2.5", error));

    {
        const std::lock_guard<std::mutex> hold(calls_lock);
        calls.clear();
        recording = true;
    }
    const bool saved = wb->save(error);
    std::vector<Call> seen;
    {
        const std::lock_guard<std::mutex> hold(calls_lock);
        recording = false;
        seen.swap(calls);
    }
    QVERIFY2(saved, error.c_str());

    struct stat file, folder;
    QCOMPARE(stat(local.c_str(), &file), 0);
    QCOMPARE(stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
    const auto describe = [&seen] {
        QStringList out;
        for (const Call &c : seen)
            out << (c.kind == Call::Rename ? QStringLiteral("rename %1 -> %2/%3").arg(c.ino).arg(c.into).arg(QString::fromStdString(c.new_name))
                                           : QStringLiteral("sync %1%2 (%3 bytes)").arg(c.folder ? "folder " : "").arg(c.ino).arg(c.size));
        return out.join(QStringLiteral("; "));
    };

    // The file now at the workbook's name came there by one rename into its folder...
    std::size_t renamed = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].kind == Call::Rename && seen[i].dev == file.st_dev && seen[i].ino == file.st_ino) {
            QVERIFY2(renamed == seen.size(), qPrintable(describe()));
            renamed = i;
        }
    QVERIFY2(renamed < seen.size(), qPrintable("no rename of the new file: " + describe()));
    QCOMPARE(seen[renamed].into, folder.st_ino);
    QCOMPARE(QString::fromStdString(seen[renamed].new_name), QStringLiteral("rich.xlsx"));
    // ...after it was synced whole...
    bool file_synced = false;
    for (std::size_t i = 0; i < renamed; ++i)
        file_synced = file_synced
                      || (seen[i].kind == Call::Sync && !seen[i].folder && seen[i].dev == file.st_dev
                          && seen[i].ino == file.st_ino && seen[i].size == file.st_size);
    QVERIFY2(file_synced, qPrintable("the new file is not synced whole before its rename: " + describe()));
    // ...and the folder holding the new name was synced after it.
    bool folder_synced = false;
    for (std::size_t i = renamed + 1; i < seen.size(); ++i)
        folder_synced = folder_synced
                        || (seen[i].kind == Call::Sync && seen[i].folder && seen[i].dev == folder.st_dev
                            && seen[i].ino == folder.st_ino);
    QVERIFY2(folder_synced, qPrintable("the folder is not synced after the rename: " + describe()));

    wb.reset();
    auto check = xlsx::Workbook::open(local, error);
    QVERIFY2(check, error.c_str());
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 8})->value), QStringLiteral("2.5"));
}

QTEST_GUILESS_MAIN(TestXlsxDurability)
#include "tst_xlsxdurability.moc"
