// The markers on Windows are two named mutexes, which other programs (an
// installer that must not replace a running program, for one) look for: one
// in the session's namespace ("Local\") for this user, one in the machine's
// ("Global\"). Any number of instances open the same mutexes without owning
// them; a mutex exists as long as one instance holds a handle to it.

#include <windows.h>

#include "instance_markers.h"

namespace {

HANDLE OpenMarker(const QString& fullName) {
    return ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(fullName.utf16()));
}

}  // namespace

InstanceMarkers::~InstanceMarkers() { Close(); }

QString InstanceMarkers::UserMarkerPath(const QString& name) { return QStringLiteral("Local\\") + name; }

QString InstanceMarkers::MachineMarkerPath(const QString& name) { return QStringLiteral("Global\\") + name; }

// The handles are kept in the descriptors' places, as numbers (a handle's
// value fits an int on every Windows).
void InstanceMarkers::Create(const QString& name) {
    Close();
    if (HANDLE user = OpenMarker(UserMarkerPath(name))) userFd_ = int(reinterpret_cast<intptr_t>(user));
    if (HANDLE machine = OpenMarker(MachineMarkerPath(name)))
        machineFd_ = int(reinterpret_cast<intptr_t>(machine));
}

void InstanceMarkers::Close() {
    for (int* marker : {&userFd_, &machineFd_}) {
        if (*marker >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(intptr_t(*marker)));
        *marker = -1;
    }
}
