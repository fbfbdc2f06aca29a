#pragma once

#include <QString>

// Where the program's files are. A program folder is either portable (QLX with its
// config.ini, logo, help and catalogue beside it, as in the build folder) or installed
// (QLX in <prefix>/bin, its data in <prefix>/share/quellix). The working directory never
// plays a part.

// The folder name under share/, ~/.config and ~/.local/share.
inline QString program_folder_name() { return QStringLiteral("quellix"); }

// A data file of the program (the logo, a help document, the catalogue, the default
// config.ini): beside the executable (in app_dir, the executable's folder when empty),
// else in the installed data folder. Empty when in neither.
QString program_file(const QString &name, const QString &app_dir = QString());

// Tests stand in a program folder of their own for the executable's.
void set_program_folder_for_tests(const QString &dir);

// Where the settings and the program's own records live for a program in app_dir.
struct SettingsLocation {
    QString config_file; // config.ini
    QString data_folder; // beside config.ini when portable, else the user's data folder
    bool portable = false;
};

// Portable when app_dir can be written and is not an installed bin/ folder (root can
// write /usr/bin too); otherwise $XDG_CONFIG_HOME/quellix/config.ini (~/.config by default)
// and $XDG_DATA_HOME/quellix (~/.local/share by default).
SettingsLocation settings_location(const QString &app_dir);

// settings_location, and at the first start of an installed program the user's
// config.ini is made from the default one that comes with the program; a file the user
// has already is kept.
SettingsLocation prepare_settings_location(const QString &app_dir);
