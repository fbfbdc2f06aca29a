#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

namespace xlsx {

// The folder of an opened workbook, held open from the open on. Every later access goes
// through it and names the file without following a link: a folder path or file name that
// someone replaces by a symbolic link while the workbook is open cannot redirect a read or a
// save to another file. (Links that lead to the workbook when it is opened are resolved
// once, then.) Before a save, where() tells whether the folder's path still leads to it.
class Folder final
{
public:
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // The folder of the file at `path` (links resolved). Null with errno set when there is no
    // file at `path` or its folder cannot be opened.
    static std::shared_ptr<Folder> of(const std::string &path);

    const std::string &real_path() const { return real_path_; } // the file, as resolved at the open
    const std::string &file_name() const { return name_; }
    int fd() const { return fd_; }

    // lstat of the file: 0, or an errno value (ENOENT when it is gone).
    int stat_file(struct stat &st) const;
    enum class Place {
        Same,      // the folder's path leads to the folder held open
        Gone,      // no folder at that path any more (removed, moved, unmounted)
        Elsewhere, // the path leads to another folder (a link or another folder put there)
    };
    // `held`, when given, receives the fstat of the folder held open (for Same and Elsewhere).
    Place where(struct stat *held = nullptr) const;
    // Opens the file for reading; a link in its place is refused (ELOOP). -1 and errno on
    // failure.
    int open_file() const;

    // A new file "<prefix>XXXXXX" with the six X chosen at random, created exclusively; its
    // name in `name`. -1 and errno on failure.
    int create_temp(const std::string &prefix, std::string &name) const;
    int rename_onto_file(const std::string &temp_name) const; // 0 or an errno value
    int sync() const;                                         // 0 or an errno value
    void remove(const std::string &name) const;
    // Removes the regular files named "<prefix>" plus six characters.
    void remove_temps(const std::string &prefix) const;

private:
    Folder() = default;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string folder_path_;
    std::string real_path_;
    std::string name_;
};

} // namespace xlsx
