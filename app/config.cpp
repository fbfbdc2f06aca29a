#include "app/config.h"

QString config_path() { return QString(); }
QVariant read_config(const QString &, const QString &, const QVariant &default_value) { return default_value; }
void write_config(const QString &, const QString &, const QVariant &) {}
bool config_last_write_failed() { return false; }
void set_config_directory_for_tests(const QString &) {}
