#include "sheet/mythread.h"

#include "base/logging.h"
#include "sheet/engines.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

MyThread::~MyThread() { wait(); }

bool MyThread::load_sheet_names(const QString &path, QStringList &list)
{
    unreadable.clear();
    if (path == QLatin1String("...") || !QFile::exists(path))
        return false;

    // The built-in engine lists an .xlsx/.xlsm at once and shows nothing, whatever engine
    // writes it; the chosen one takes what it cannot read.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString error;
    if (engine != sheet::xlsx_engine() && (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xlsm"))
        && list_sheets(sheet::xlsx_engine(), path, list, error))
        return true;
    if (!list_sheets(engine, path, list, error))
        unreadable = error.isEmpty() ? QStringLiteral("not a workbook that can be opened") : error;
    return true;
}

bool MyThread::list_sheets(const QString &with, const QString &path, QStringList &list, QString &error)
{
    // An application of this thread's own: spreadsheet objects never cross threads.
    const std::unique_ptr<sheet::Application> app = sheet::create_application(with);
    if (!app) {
        qCWarning(lcSheet) << "no spreadsheet engine" << with;
        error = QStringLiteral("no spreadsheet engine %1").arg(with);
        return false;
    }
    app->set_visible(false);
    sheet::Workbook *book = app->open(path);
    if (book) {
        list.append(book->sheet_names());
        book->close();
    } else {
        error = app->last_error();
    }
    app->quit();
    return book != nullptr;
}

void MyThread::run()
{
    QString error;
    // A workbook that cannot be read yields no list: the row keeps what it has.
    const auto answer = [this](const QStringList &list, int r) {
        if (unreadable.isEmpty())
            emit excel_sheets(list, r);
        else
            emit sheets_unreadable(r, unreadable);
    };
    if (reload_all) {
        for (int i = 0; i < paths.size(); ++i) {
            if (paths.at(i).isEmpty())
                continue;
            QStringList list;
            if (!load_sheet_names(paths.at(i), list))
                error += QLatin1Char('\n') + QStringLiteral("%1.%2").arg(i + 1).arg(paths.at(i));
            answer(list, i);
        }
    } else {
        QStringList list;
        load_sheet_names(path, list);
        answer(list, row);
    }
    reload_all = false;
    emit load_end(error);
}
