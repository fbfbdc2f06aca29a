#pragma once

#include <QString>

// Registers the resources compiled into the static library (the linker drops them
// otherwise). The executable and every test call it once after creating the application.
void init_resources();

// The Chinese catalogue: a quellix_zh.qm beside the program or in its installed data folder
// (so it can be updated without a new build), else the one compiled in.
QString chinese_catalogue();
