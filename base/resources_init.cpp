#include "base/resources_init.h"

#include "base/locations.h"

#include <QtGlobal>

void init_resources()
{
    Q_INIT_RESOURCE(table);
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(translations);
}

QString chinese_catalogue()
{
    const QString file = program_file(QStringLiteral("quellix_zh.qm"));
    return file.isEmpty() ? QStringLiteral(":/quellix_zh.qm") : file;
}
