#pragma once
// Whether a window can be opened: asked before Qt's graphical side starts,
// because Qt aborts the process when the display it was given does not answer
// (a stale DISPLAY in a cron job or an ssh session).

#include <QStringList>

// A headless platform plugin is asked for ("-platform NAME" or
// QT_QPA_PLATFORM), or an X display or a Wayland compositor answers.
bool HaveWindowDisplay(const QStringList& arguments);

// Whether a message box would reach a person: the same without the headless
// plugins, whose windows nobody sees (a question there would wait forever).
bool PersonCanSeeWindows(const QStringList& arguments);
