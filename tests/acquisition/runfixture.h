#pragma once

#include "acquisition/devicerow.h"
#include "ui/quellixreceiver.h"
#include "tests/acquisition/workbookfiles.h"
#include "tests/support/boxdriver.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTableWidget;

// One row of the device table as the test stores it before the window is built.
struct RowSetup {
    QString path;            // workbook column; "..." for none
    QStringList sheets;      // sheet list of the row
    QString current_sheet;   // "CurSheet"
    QString position = QStringLiteral("A1");
    int direction = 1;
    QString mac;             // address column; a made-up address when empty
};

// A main window over a private config folder, with a table of rows restored from it,
// a box driver, and the speech the window would have spoken.
class RunFixture final
{
public:
    RunFixture();
    ~RunFixture();

    QString dir() const { return temp.path(); }
    QString file(const QString &name) const { return temp.filePath(name); }
    QString workbook(const QString &name, const QStringList &sheets);

    // Writes the table (and English as language) and builds the window.
    void build(const QList<RowSetup> &setups);
    // The program ends and starts again on its config.ini as it stands (as after a crash).
    void restart();

    QuellixReceiver &window() { return *win; }
    QTableWidget *table();
    const QList<DeviceRow *> &rows();
    RunState state();
    AcquisitionRun &run();
    Journal &journal(); // the station's
    QPushButton *button(const char *name);

    void check(int r, bool on = true);
    // Presses Start (or Continue) and answers its question with answer.
    void start(const QString &answer = QStringLiteral("OK"));
    void pause();
    void stop(const QString &answer = QStringLiteral("OK"));

    // As if the tool of row r had notified reading, and the event loop then ran once.
    void send_frame(int r, const QByteArray &frame);
    void send(int r, const QString &reading) { send_frame(r, frame_for(reading)); }

    QString shown(int r);
    QByteArray config_bytes() const;

    BoxDriver boxes;
    QStringList spoken;

private:
    QTemporaryDir temp;
    std::unique_ptr<QuellixReceiver> win;
};
