#pragma once
// fnmatch() on Windows: see posix_win.h, which declares it.
#include "../posix_win.h"
