#include "app/resources_init.h"

#include <QtGlobal>

void init_resources()
{
}
