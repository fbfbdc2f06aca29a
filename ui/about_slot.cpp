#include "ui/quellixreceiver.h"

#include "ui/about.h"

void QuellixReceiver::on_action_about_triggered()
{
    About about(this);
    about.fill_texts(chinese_active);
    about.exec();
}
