#include "app/quellixreceiver.h"
#include "app/resources_init.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    init_resources();
    QuellixReceiver window;
    window.show();
    return app.exec();
}
