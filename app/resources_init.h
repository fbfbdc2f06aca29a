#pragma once

// Registers the resources compiled into the static library (the linker drops them
// otherwise). The executable and every test call it once after creating the application.
void init_resources();
