// Whether a window can be opened, on Windows: a process in an interactive
// session has a desktop to show it on; a service or a scheduled task that
// runs without one has an invisible window station, and a message box there
// would wait for nobody.

#include <windows.h>

#include <QStringList>

#include "display_probe.h"

namespace {

QString RequestedPlatform(const QStringList& arguments) {
    for (int i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
            return arguments[i + 1].section(QLatin1Char(':'), 0, 0).trimmed();
    return qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0).trimmed();
}

bool IsHeadless(const QString& platform) {
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool VisibleDesktop() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

bool HaveWindowDisplay(const QStringList& arguments) {
    return IsHeadless(RequestedPlatform(arguments)) || VisibleDesktop();
}

bool PersonCanSeeWindows(const QStringList& arguments) {
    return !IsHeadless(RequestedPlatform(arguments)) && VisibleDesktop();
}
