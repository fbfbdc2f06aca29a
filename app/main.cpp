#include "base/config.h"
#include "base/logging.h"
#include "base/singleinstance.h"
#include "ui/quellixreceiver.h"
#include "base/resources_init.h"

#ifdef QUELLIX_HAVE_CALC
#include "sheet/calc/calcengine.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QLockFile>
#include <QThread>
#include <QStringList>

#include <memory>

namespace {

// --help and --version are answered before any window system is touched, so they work
// on a console without a display. Every other argument goes on to the application
// object as before (Qt's own -platform, -style...), so unknown ones are not an error.
void answer_command_line(int &argc, char *argv[])
{
    QCommandLineParser parser;
    // No catalogue is loaded yet: the console answers in English.
    parser.setApplicationDescription(QStringLiteral(
        "Receives the readings of Bluetooth LE measuring tools into spreadsheets."));
    // "-reverse" is one of Qt's options, not -r -e -v...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (!parser.isSet(help) && !parser.isSet(version))
        return;
    const QCoreApplication console(argc, argv);
    if (parser.isSet(version))
        parser.showVersion(); // exits
    parser.showHelp(); // exits
}

} // namespace

int main(int argc, char *argv[])
{
    // What the executable's version resource gives elsewhere.
    QCoreApplication::setApplicationName(QStringLiteral("QLX"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELLIX_PRODUCT_VERSION));
    answer_command_line(argc, argv);
    // Every window paints with the raster engine; without this Qt loads a GLX renderer
    // (the software one where no GPU driver is) that nothing here uses: half the memory.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    auto app = std::make_unique<QApplication>(argc, argv);

    // One receiver per user, display and config.ini: a running one is brought back.
    const QString settings = config_path();
    if (SingleInstance::activate_running(settings)) {
        app.reset();
        return 0;
    }
    const std::unique_ptr<QLockFile> claim = SingleInstance::claim(settings);
    if (!claim) {
        // Another receiver is starting with this config.ini: it listens once its window exists.
        for (int waited = 0; waited < 15000; waited += 100) {
            if (SingleInstance::activate_running(settings)) {
                app.reset();
                return 0;
            }
            QThread::msleep(100);
        }
        qCCritical(lcApp) << "another receiver runs with" << settings << "but does not answer";
        app.reset();
        return 1;
    }

    init_resources();
#ifdef QUELLIX_HAVE_CALC
    // The live engine, where LibreOffice can be started on this desktop.
    calc::register_engine();
#endif
    // What the executable's icon resource gives elsewhere: the icon of every window (the
    // same image as the tray's). The name and version are set at the top.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/QLX.ico")));
    int result = 0;
    {
        QuellixReceiver window;
        window.show();
        result = app->exec();
    }
    app.reset();
    return result;
}
