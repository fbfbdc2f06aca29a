#include "acquisition/station.h"

Station::Station(const QString &records_folder, QObject *parent)
    : QObject(parent), reading_log(records_folder)
{
    run.set_reading_log(&reading_log);
}

Station::~Station() = default;
