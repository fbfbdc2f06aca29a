#pragma once

#include "sheet/engines.h"

#include <QString>
#include <QStringList>
#include <QThread>

// Lists the sheet names of one workbook (single mode) or of several (reload mode) on
// its own thread, with its own spreadsheet application object.
class MyThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(MyThread)

public:
    MyThread() = default;
    ~MyThread() override;

    // False only for a path that is "..." or names no file; a file that is there but cannot
    // be read as a workbook leaves list empty and says why in unreadable.
    bool load_sheet_names(const QString &path, QStringList &list);
    QString unreadable;

    // Written by the main window only while the thread is not running.
    int row = 0;
    bool reload_all = false;
    QString path;
    QStringList paths;
    // The rows asked for, told apart from rows that take their index meanwhile (a single
    // load: `serial`; a reload: one per entry of `paths`).
    quint64 serial = 0;
    QList<quint64> serials;
    QString engine = sheet::xlsx_engine(); // the spreadsheet engine that reads the workbooks

signals:
    void excel_sheets(QStringList list, int row);
    // Instead of excel_sheets: the workbook of `row` is there but cannot be read (reason).
    void sheets_unreadable(int row, QString reason);
    void load_end(QString error);

protected:
    void run() override;

private:
    static bool list_sheets(const QString &with, const QString &path, QStringList &list, QString &error);
};

// One load the main window has asked for: the loader's fields for one run.
struct LoadJob {
    QString engine = sheet::xlsx_engine();
    bool reload_all = false;
    int row = 0;
    QString path;
    QStringList paths;
    quint64 serial = 0;
    QList<quint64> serials;
};
