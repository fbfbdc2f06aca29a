// A station's delivery alone, in a process the tests can kill: plant_station JOURNAL PORT
// USER PASSWORD_FILE KILL_AT_COMMIT. With KILL_AT_COMMIT > 0 it kills itself (SIGKILL)
// right after that commit of the database, before its cursor moves: the worst moment.
#include "plant/plantlink.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 6)
        return 2;
    plant::PlantSettings s;
    s.database.host = QStringLiteral("127.0.0.1");
    s.database.port = a[2].toInt();
    s.database.user = a[3];
    s.database.password_file = a[4];
    s.database.sslmode = QStringLiteral("disable");
    const int kill_at = a[5].toInt();
    plant::PlantLink link;
    int commits = 0;
    link.set_after_commit_for_tests([&](int64_t) {
        if (kill_at > 0 && ++commits == kill_at)
            std::raise(SIGKILL);
    });
    link.start(s, a[1]);
    // A writer that does not wake the delivery: it follows by polling.
    return app.exec();
}
