#include "app/quellixreceiver.h"

void QuellixReceiver::click_bind() {}
void QuellixReceiver::connect_state(ConnectState) {}
void QuellixReceiver::bind_time_out(void *) {}
