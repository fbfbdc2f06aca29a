#include "app/config.h"
#include "app/logging.h"
#include "app/singleinstance.h"
#include "ui/quellixreceiver.h"
#include "app/resources_init.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    auto app = std::make_unique<QApplication>(argc, argv);

    // One receiver per desktop: a running one, in either language, is brought back.
    const QString title_ch =
        read_config(config_path(), QStringLiteral("MAIN/appname_ch"), QString()).toString();
    const QString title_en =
        read_config(config_path(), QStringLiteral("MAIN/appname_en"), QString()).toString();
    if (SingleInstance::activate_running({title_ch, title_en})) {
        app.reset();
        return 0;
    }

    init_resources();
    // What the executable's icon and version resources give elsewhere: the icon of every
    // window (the same image as the tray's) and the program's name and version.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/QLX.ico")));
    QApplication::setApplicationName(QStringLiteral("QLX"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.1.0"));
    int result = 0;
    {
        QuellixReceiver window;
        window.show();
        result = app->exec();
    }
    app.reset();
    return result;
}
