#include "wincompat/windowmessages.h"
