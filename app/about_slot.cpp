#include "app/quellixreceiver.h"

void QuellixReceiver::on_action_about_triggered() {}
