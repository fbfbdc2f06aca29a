#include "sheet/xlsx/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace xlsx {

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::shared_ptr<Folder> Folder::of(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return nullptr;
    const std::string real(resolved);
    std::free(resolved);
    const std::size_t slash = real.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    std::shared_ptr<Folder> f(new Folder());
    f->real_path_ = real;
    f->name_ = slash == std::string::npos ? real : real.substr(slash + 1);
    f->folder_path_ = folder;
    // Resolved just now: a link found there has been put in since.
    f->fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f->fd_ < 0 && errno == EACCES) // a folder that may be passed through but not listed
        f->fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (f->fd_ < 0 || fstat(f->fd_, &st) != 0)
        return nullptr;
    f->dev_ = st.st_dev;
    f->ino_ = st.st_ino;
    return f;
}

int Folder::stat_file(struct stat &st) const
{
    return fstatat(fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Folder::Place Folder::where(struct stat *held) const
{
    struct stat own, st;
    if (fstat(fd_, &own) != 0 || own.st_nlink == 0 || stat(folder_path_.c_str(), &st) != 0)
        return Place::Gone;
    if (held)
        *held = own;
    return st.st_dev == dev_ && st.st_ino == ino_ ? Place::Same : Place::Elsewhere;
}

int Folder::open_file() const
{
    // Non-blocking, so that a FIFO or device given as a workbook cannot hang the open.
    return openat(fd_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
}

int Folder::create_temp(const std::string &prefix, std::string &name) const
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return -1;
        name = prefix;
        for (const unsigned char r : random)
            name += letters[r % (sizeof letters - 1)];
        const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int Folder::rename_onto_file(const std::string &temp_name) const
{
    // A link put in the file's place is replaced, not followed.
    return renameat(fd_, temp_name.c_str(), fd_, name_.c_str()) == 0 ? 0 : errno;
}

int Folder::sync() const
{
    // Some file systems cannot sync a folder (EINVAL), nor can a folder held only as a
    // path (EBADF); the rename is then as durable as they make it.
    return fsync(fd_) == 0 || errno == EINVAL || errno == EBADF ? 0 : errno;
}

void Folder::remove(const std::string &name) const { unlinkat(fd_, name.c_str(), 0); }

void Folder::remove_temps(const std::string &prefix) const
{
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    rewinddir(dir);
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0
            && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(fd_, name.c_str(), 0);
    }
    closedir(dir);
}

} // namespace xlsx
