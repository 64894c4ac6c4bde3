#pragma once
// Markers that tell other programs that the window mode runs: two lock files
// named after the program, one per user (in $XDG_RUNTIME_DIR, else the
// configuration folder) and one for the machine (in the temporary folder).
// Each is held with a shared lock, so any number of instances hold them at
// once and a second instance starts like the first; a program that wants to
// know whether one runs tries an exclusive lock.
//
// Nothing here reports an error: a marker that cannot be made is skipped.

#include <QString>

class InstanceMarkers {
public:
    InstanceMarkers() = default;
    ~InstanceMarkers();
    InstanceMarkers(const InstanceMarkers&) = delete;
    InstanceMarkers& operator=(const InstanceMarkers&) = delete;

    // Opens (creating when missing) and share-locks both markers.
    void Create(const QString& name);
    // Releases both; also done by the destructor.
    void Close();

    // Where the markers of `name` live.
    static QString UserMarkerPath(const QString& name);
    static QString MachineMarkerPath(const QString& name);

    // Whether each marker is held (for diagnostics and tests).
    bool HoldsUserMarker() const { return userFd_ >= 0; }
    bool HoldsMachineMarker() const { return machineFd_ >= 0; }

private:
    int userFd_ = -1;
    int machineFd_ = -1;
};
