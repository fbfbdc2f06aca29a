#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// The only access to config.ini. Each file is read once and held in memory; a change on
// disk (a hand edit, in place or by rename) is read again from the event loop, so reads
// never touch the disk. Call from the GUI thread only.

// config.ini beside the executable when its folder can be written (a portable program
// folder), else in the user's configuration folder, made at the first start from the
// default that comes with the program (see app/locations.h).
QString config_path();

// The folder for the program's own records (such as a daily reading log): the folder of
// config.ini when portable, else $XDG_DATA_HOME/quellix (~/.local/share/quellix). Made when
// missing.
QString data_folder();

// Reads key as the file held it when last read. A hand-edited file may hold Chinese in
// UTF-8 (with or without a byte-order mark) or in GB2312; which one is told from the
// bytes (see file_text in config.cpp).
QVariant read_config(const QString &path, const QString &key, const QVariant &default_value);

// Stores value under key and, when that changes what the file holds, writes the whole
// file to disk before returning.
// A file read as UTF-8 is written in UTF-8; any other stays plain ASCII (non-ASCII as
// escapes). Hand-written values keep their characters either way. When the file cannot
// be written the operator is told once per run of the program (see
// set_config_write_failure_notifier).
void write_config(const QString &path, const QString &key, const QVariant &value);

// Set when the last write_config could not reach the disk.
bool config_last_write_failed();

// Called with the file's path at the first failed write after it was set (the main
// window tells the operator once per run); setting it again re-arms it.
void set_config_write_failure_notifier(std::function<void(const QString &path)> notifier);

// Tests point config_path() at a folder of their own.
void set_config_directory_for_tests(const QString &dir);
