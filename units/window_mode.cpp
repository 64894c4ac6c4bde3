// The window mode arrives with the main window.
#include "window_mode.h"

#include <cstdio>

int RunWindowMode(int, char**) {
    std::fputs("The window mode is not built yet.\n", stderr);
    return 1;
}
