#include "app/quellixreceiver.h"

#include <QEvent>

void QuellixReceiver::on_action_simplified_chinese_triggered() {}
void QuellixReceiver::on_action_english_triggered() {}
void QuellixReceiver::changeEvent(QEvent *event) { QWidget::changeEvent(event); }
void QuellixReceiver::apply_language_texts() {}
void QuellixReceiver::retranslate_form() {}
