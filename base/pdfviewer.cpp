#include "base/pdfviewer.h"

#include "base/logging.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <memory>

void ask_pdf_viewer(QObject *context, std::function<void(bool known)> done)
{
    // xdg-open, which the desktop's opener runs, finds its program the same way and
    // ends in silence when there is none.
    auto *query = new QProcess(context);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto finish = [query, answer](bool known) {
        if (!*answer)
            return;
        const auto told = std::move(*answer);
        *answer = nullptr;
        query->deleteLater();
        told(known);
    };
    QObject::connect(query, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), query,
                     [query, finish](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             finish(true);
                             return;
                         }
                         const QByteArray program = query->readAllStandardOutput().trimmed();
                         qCDebug(lcApp) << "program for PDF files:" << program;
                         finish(!program.isEmpty());
                     });
    QObject::connect(query, &QProcess::errorOccurred, query, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(true);
    });
    // A desktop that takes this long to answer is not waited for.
    QTimer::singleShot(3000, query, [query, finish] {
        query->kill();
        finish(true);
    });
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
}
