#pragma once
// The window mode: instance markers, application, style, main window, loop.

// Returns the process exit code.
int RunWindowMode(int argc, char** argv);
