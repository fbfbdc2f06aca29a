#include "officefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

// The UNO runtime keeps its type descriptions (those of the generated headers too), bootstrap
// data and bridge caches until the process ends; LeakSanitizer is told so (unused without it).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libuno_sal\nleak:libuno_cppu\nleak:libuno_cppuhelper\nleak:libunoidllo\nleak:libbinaryurplo\n"
           "leak:cppu_detail_getUnoType\n";
}

OfficeFixture::~OfficeFixture()
{
    kill_offices();
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }
}

QString OfficeFixture::start()
{
    if (calc::find_soffice().isEmpty())
        return QStringLiteral("LibreOffice is not installed");
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    xvfb_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x1024x24")});
    QByteArray display;
    while (xvfb_.waitForStarted() && !display.endsWith('\n') && xvfb_.waitForReadyRead(10000))
        display += xvfb_.readAllStandardOutput();
    if (display.trimmed().isEmpty())
        return QStringLiteral("Xvfb gave no display");
    qputenv("DISPLAY", ":" + display.trimmed());
    options_.pipe = QStringLiteral("qlxtest-%1").arg(QCoreApplication::applicationPid());
    options_.profile_url = QStringLiteral("file://") + dir_.filePath(QStringLiteral("profile"));
    options_.start_ms = 60000;
    return QString();
}

QList<qint64> OfficeFixture::office_processes(const QByteArray &name) const
{
    QList<qint64> pids;
    if (!dir_.isValid())
        return pids;
    const QByteArray marker = dir_.path().toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(marker) && (name.isEmpty() || line.split('\0').value(0).endsWith(name)))
            pids << pid;
    }
    return pids;
}

void OfficeFixture::kill_offices()
{
    for (int round = 0; round < 50; ++round) {
        const QList<qint64> pids = office_processes();
        if (pids.isEmpty())
            return;
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        QTest::qWait(100);
    }
}
