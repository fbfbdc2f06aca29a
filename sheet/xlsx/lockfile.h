#pragma once

#include <string>

namespace xlsx {

// The user named by another spreadsheet program's lock file at `path`: LibreOffice's
// ".~lock.NAME#" (a line "name,login,host,time,profile;", the name as set in the program,
// else the login) or Excel's owner file "~$NAME" (the owner's name at the start). Read
// without following a link, no more than a few kilobytes, nothing in it used as a path;
// given in UTF-8 without control or direction characters, at most 64 characters. Empty
// when there is no such file or it names nobody.
std::string lock_file_user(const std::string &path);

} // namespace xlsx
