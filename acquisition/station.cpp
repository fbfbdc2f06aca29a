#include "acquisition/station.h"

#include <QDir>

Station::Station(const QString &records_folder, QObject *parent)
    : QObject(parent), reading_log(records_folder),
      journal_path_(QDir(records_folder).filePath(QStringLiteral("journal.sqlite")))
{
    run.set_reading_log(&reading_log);
    plant.start(plant::read_plant_settings(), journal_path_);
}

Station::~Station() = default;
