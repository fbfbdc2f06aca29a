#pragma once

#include "acquisition/acquisitionrun.h"
#include "acquisition/binding.h"
#include "acquisition/devicerows.h"
#include "acquisition/readingintake.h"
#include "acquisition/readinglog.h"
#include "plant/plantlink.h"
#include "sheet/loadqueue.h"

#include <QObject>
#include <QString>

// The station without its window: the rows with their tools' link workers, binding, the
// workbook loads, the acquisition run, the reading intake and the records of every reading,
// assembled once. A front end shows what it reports and hands the operator's actions over;
// what happens to a reading is decided here, so no window code is on a reading's path.
class Station final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Station)

public:
    // Records go to records_folder (the reading log's daily files).
    explicit Station(const QString &records_folder, QObject *parent = nullptr);
    ~Station() override;

    DeviceRows rows;
    Binding binding{rows};
    ReadingLog reading_log; // before the run that writes it
    AcquisitionRun run{rows};
    ReadingIntake intake{rows, run};
    LoadQueue loads;
    // The journal's delivery to the plant's database and broker, off until configured.
    plant::PlantLink plant;
    QString journal_path() const { return journal_path_; }

private:
    QString journal_path_;
};
