#include "app/resources_init.h"

#include <QtGlobal>

void init_resources()
{
    Q_INIT_RESOURCE(table);
}
