#include "sheet/mythread.h"

MyThread::~MyThread() { wait(); }
bool MyThread::load_sheet_names(const QString &, QStringList &) { return false; }
void MyThread::run() {}
