#include "sheet/cellposition.h"

void split_position(const QString &, QString &, QString &) {}
bool is_valid_position(const QString &) { return false; }
void step_position(QString &, int) {}
