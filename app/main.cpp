#include "app/config.h"
#include "app/handoff.h"
#include "ui/quellixreceiver.h"
#include "app/resources_init.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    // Every window paints with the raster engine; without this Qt loads a GLX renderer
    // (the software one where no GPU driver is) that nothing here uses: half the memory.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    auto app = std::make_unique<QApplication>(argc, argv);

    // One receiver per desktop: a running one, in either language, is brought back.
    const QString title_ch =
        read_config(config_path(), QStringLiteral("MAIN/appname_ch"), QString()).toString();
    const HWND window_ch = FindWindowW(main_window_class(), title_ch);
    const QString title_en =
        read_config(config_path(), QStringLiteral("MAIN/appname_en"), QString()).toString();
    const HWND window_en = FindWindowW(main_window_class(), title_en);

    const HWND &running = window_ch ? window_ch : window_en;
    if (running) {
        qDebug() << "running receiver found:" << running.name();
        PostMessageW(running, hand_off_message, 1, 1);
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
