// A station without a window, for the crash test to kill: binds every row of config.ini
// in the folder given, starts a run when all are linked, and tells on stdout each
// reading it shows (which it does only once the reading is in the journal on disk).
//   crash_station FOLDER

#include "acquisition/station.h"
#include "base/config.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

void tell(const QByteArray &line)
{
    // Unbuffered: what was told is with the test even when the process is killed next.
    const QByteArray text = line + '\n';
    if (::write(STDOUT_FILENO, text.constData(), size_t(text.size())) != text.size())
        _exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    set_config_directory_for_tests(folder);
    Station station(folder);
    station.rows.restore();
    QObject::connect(&station.intake, &ReadingIntake::reading_shown, &station,
                     [](int r, const QString &text) { tell("shown " + QByteArray::number(r) + ' ' + text.toUtf8()); });
    for (int r = 0; r < station.rows.size(); ++r) {
        DeviceRow *row = station.rows.at(r);
        station.rows.set_checked(r, true);
        QObject::connect(&row->worker, &BleThread::connect_state, &station, [&station, r](ConnectState state) {
            station.binding.state_reported(r, state);
            for (const DeviceRow *each : station.rows.list())
                if (!each->connected)
                    return;
            if (station.run.state() != Idle)
                return;
            if (!station.run.check_start().passed())
                _exit(4);
            station.run.start();
            if (!station.run.filled_starts().isEmpty())
                station.run.answer_filled(AcquisitionRun::FilledChoice::ContinueAfter);
            tell("running");
        });
        station.binding.click(r);
    }
    return app.exec();
}
