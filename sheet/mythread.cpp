#include "sheet/mythread.h"

#include "app/logging.h"
#include "sheet/engines.h"

#include <QFile>

#include <memory>

MyThread::~MyThread() { wait(); }

bool MyThread::load_sheet_names(const QString &path, QStringList &list)
{
    if (path == QLatin1String("...") || !QFile::exists(path))
        return false;

    // An application of this thread's own: spreadsheet objects never cross threads.
    const std::unique_ptr<sheet::Application> app = sheet::create_application(engine);
    if (!app) {
        qCWarning(lcSheet) << "no spreadsheet engine" << engine;
        return true;
    }
    app->set_visible(false);
    if (sheet::Workbook *book = app->open(path)) {
        list.append(book->sheet_names());
        book->close();
    }
    app->quit();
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
