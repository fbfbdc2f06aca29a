#include "app/pdfviewer.h"

#include "app/logging.h"

#include <QProcess>
#include <QStringList>

bool pdf_viewer_known()
{
    // xdg-open, which the desktop's opener runs, finds its program the same way and
    // ends in silence when there is none.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return true;
    const QByteArray program = query.readAllStandardOutput().trimmed();
    qCDebug(lcApp) << "program for PDF files:" << program;
    return !program.isEmpty();
}
