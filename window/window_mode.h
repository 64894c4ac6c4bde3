#pragma once
// The window mode: instance markers, application, style, main window, loop.

#include <QString>
#include <QStringList>

// Returns the process exit code. Without any display it says so on standard
// error and returns 1.
int RunWindowMode(int argc, char** argv);

// Whether the desktop prefers a dark theme: Qt's platform palette is dark,
// or GNOME's colour-scheme setting says "prefer-dark". Needs the application.
bool AppsUseDarkTheme();

// The name of the program's dark style.
extern const char* const kDarkStyleName;
// Switches the application to a style of the program's own; false (and
// nothing changed) for an unknown name.
bool TrySetStyle(const QString& styleName);
// The style set through TrySetStyle; empty for the platform's own.
QString ActiveStyleName();
