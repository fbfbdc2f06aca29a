#include "app/resources_init.h"

#include <QtGlobal>

void init_resources()
{
    Q_INIT_RESOURCE(table);
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(translations);
}
