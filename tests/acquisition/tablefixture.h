#pragma once

#include "acquisition/devicerow.h"
#include "ui/quellixreceiver.h"
#include "tests/support/boxdriver.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QTableWidget;
class QTableWidgetItem;

// A main window over a config folder of its own, built from a stored table text.
class TableFixture final
{
public:
    TableFixture();
    ~TableFixture();

    QString dir() const { return temp.path(); }
    QString file(const QString &name) const { return temp.filePath(name); }

    // Writes "/MAIN/table" (as given, byte for byte) and English, then builds the window.
    void build(const QString &stored_table = QString());
    // A stored table of n plain rows named "Ruler 1".. with addresses 00:11:22:33:44:0i.
    static QString plain_rows(int n);

    QuellixReceiver &window() { return *win; }
    QTableWidget *table();
    const QList<DeviceRow *> &rows();
    QString text(int r, int c);
    QTableWidgetItem *item(int r, int c);
    QComboBox *sheets(int r);
    QComboBox *directions(int r);
    QCheckBox *check(int r);
    QPushButton *bind_button(int r);
    QFullScreen *overlay();
    MyThread &loader();
    bool table_ready();
    void set_run_state(RunState state);
    void show_waiting(void *st); // as a load (null) or a bind would

    QString stored_table();

    // Runs the add command; the discovery dialog reports name and address (or is closed
    // when accept is false).
    void add(const QString &name, const QString &address, bool accept = true);
    void click(const char *button);

    BoxDriver boxes;

private:
    QTemporaryDir temp;
    std::unique_ptr<QuellixReceiver> win;
};

// Writes an .xlsx with the given sheets (openpyxl, independent of our own engine).
bool make_workbook(const QString &path, const QStringList &sheets);

// Waits (event loop running) until done() holds; false after timeout_ms.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 20000);
