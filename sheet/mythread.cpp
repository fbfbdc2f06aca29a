#include "sheet/mythread.h"

#include "wincompat/qaxobject.h"

#include <QFile>

#include <memory>

MyThread::~MyThread() { wait(); }

bool MyThread::load_sheet_names(const QString &path, QStringList &list)
{
    if (path == QLatin1String("...") || !QFile::exists(path))
        return false;

    // An application object of this thread's own: automation objects never cross threads.
    // Sub-objects are its children and end with it.
    auto app = std::make_unique<QAxObject>(QStringLiteral("Excel.Application"));
    app->setProperty("Visible", false);
    if (QAxObject *books = app->querySubObject("WorkBooks"))
        books->dynamicCall("Open (const QString&)", path);
    QAxObject *book = app->querySubObject("ActiveWorkBook");
    if (book) {
        if (QAxObject *sheets = book->querySubObject("Sheets")) {
            const int n = sheets->property("Count").toInt();
            for (int k = 1; k <= n; ++k) {
                if (QAxObject *sheet = book->querySubObject("Sheets(int)", k))
                    list.append(sheet->property("Name").toString());
            }
        }
        book->dynamicCall("Close()");
    }
    app->dynamicCall("Quit()");
    return true;
}

void MyThread::run()
{
    QString error;
    if (reload_all) {
        for (int i = 0; i < paths.size(); ++i) {
            if (paths.at(i).isEmpty())
                continue;
            QStringList list;
            if (!load_sheet_names(paths.at(i), list))
                error += QLatin1Char('\n') + QStringLiteral("%1.%2").arg(i + 1).arg(paths.at(i));
            emit excel_sheets(list, i);
        }
    } else {
        QStringList list;
        load_sheet_names(path, list);
        emit excel_sheets(list, row);
    }
    reload_all = false;
    emit load_end(error);
}
