#include "base/config.h"
#include "base/logging.h"
#include "base/singleinstance.h"
#include "plant/csvexport.h"
#include "ui/quellixreceiver.h"
#include "base/resources_init.h"

#ifdef QUELLIX_HAVE_CALC
#include "sheet/calc/calcengine.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// QLX --export FROM TO: a CSV of the readings that arrived in [FROM, TO), from the station's
// journal or, with --database, from the plant database; on standard output or --output.
[[noreturn]] void export_csv(const QCommandLineParser &parser, const QCommandLineOption &database,
                             const QCommandLineOption &user, const QCommandLineOption &password_file,
                             const QCommandLineOption &journal, const QCommandLineOption &output)
{
    const QStringList times = parser.positionalArguments();
    const QDateTime from = times.size() == 2 ? plant::parse_export_time(times[0]) : QDateTime();
    const QDateTime to = times.size() == 2 ? plant::parse_export_time(times[1]) : QDateTime();
    if (!from.isValid() || !to.isValid() || from >= to) {
        std::fprintf(stderr, "QLX --export needs two times, the first before the second, such as\n"
                             "  QLX --export 2027-01-02 2027-01-03      (local days)\n"
                             "  QLX --export 2027-01-02T06:00:00Z 2027-01-02T14:00:00Z\n");
        std::exit(2);
    }
    // An --output file is replaced only by a whole export: a refused password or a lost
    // server must not leave yesterday's report empty. A pipe or a device (/dev/stdout) is
    // written as it goes.
    QSaveFile saved;
    QFile console;
    const QFileInfo target(parser.value(output));
    const bool replace = parser.isSet(output) && (!target.exists() || target.isFile());
    QIODevice &out = replace ? static_cast<QIODevice &>(saved) : console;
    if (replace) {
        saved.setFileName(target.filePath());
        saved.setDirectWriteFallback(true); // a file in a folder this user cannot write
        if (!saved.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "%s cannot be written: %s\n", qPrintable(saved.fileName()), qPrintable(saved.errorString()));
            std::exit(1);
        }
    } else if (parser.isSet(output)) {
        console.setFileName(target.filePath());
        if (!console.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "%s cannot be written: %s\n", qPrintable(console.fileName()), qPrintable(console.errorString()));
            std::exit(1);
        }
    } else {
        console.open(stdout, QIODevice::WriteOnly);
    }
    QString error;
    if (parser.isSet(database)) {
        plant::DatabaseSettings db = plant::read_plant_settings().database;
        if (parser.isSet(user)) {
            db.user = parser.value(user);
            db.password_file = parser.value(password_file);
        }
        error = db.enabled() ? plant::export_database_csv(db, from, to, &out)
                             : QStringLiteral("No plant database is set up in %1.").arg(config_path());
    } else {
        const QString path = parser.isSet(journal) ? parser.value(journal)
                                                   : QDir(data_folder()).filePath(QStringLiteral("journal.sqlite"));
        error = plant::export_journal_csv(path, from, to, &out);
    }
    if (error.isEmpty() && replace && !saved.commit())
        error = QStringLiteral("%1 cannot be written: %2").arg(saved.fileName(), saved.errorString());
    console.close();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1); // an uncommitted save file leaves the old file as it was
    }
    std::exit(0);
}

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
    const QCommandLineOption export_option(QStringLiteral("export"),
        QStringLiteral("Write a CSV of the readings that arrived from FROM until TO, then exit."));
    const QCommandLineOption database(QStringLiteral("database"),
        QStringLiteral("With --export: read the plant database (config.ini's) instead of the journal."));
    const QCommandLineOption user(QStringLiteral("user"),
        QStringLiteral("With --database: the database user (such as a quality engineer's)."), QStringLiteral("name"));
    const QCommandLineOption password_file(QStringLiteral("password-file"),
        QStringLiteral("With --user: a file holding that user's password, readable by you alone."), QStringLiteral("file"));
    const QCommandLineOption journal(QStringLiteral("journal"),
        QStringLiteral("With --export: the station journal to read."), QStringLiteral("file"));
    const QCommandLineOption output(QStringLiteral("output"),
        QStringLiteral("With --export: the CSV file to write (else standard output)."), QStringLiteral("file"));
    parser.addOptions({export_option, database, user, password_file, journal, output});
    parser.addPositionalArgument(QStringLiteral("FROM TO"), QStringLiteral("With --export: the time range."));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (!parser.isSet(help) && !parser.isSet(version) && !parser.isSet(export_option))
        return;
    const QCoreApplication console(argc, argv);
    if (parser.isSet(export_option))
        export_csv(parser, database, user, password_file, journal, output);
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
