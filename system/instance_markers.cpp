#include "instance_markers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

QString EnvFolder(const char* name) {
    const QString value = qEnvironmentVariable(name);
    // The XDG rules ignore relative paths.
    return QDir::isAbsolutePath(value) ? value : QString();
}

QString ConfigFolder() {
    const QString config = EnvFolder("XDG_CONFIG_HOME");
    if (!config.isEmpty()) return config;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Opens a marker without following a link and without blocking on anything
// that is not a regular file; -1 when it cannot be used.
int OpenMarker(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // Read access is all a lock needs, so a marker made by another user
        // (mode 0644) can be held too.
        fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseMarker(int& fd) {
    if (fd < 0) return;
    ::close(fd);  // also drops the lock; nothing to recover on failure
    fd = -1;
}

}  // namespace

InstanceMarkers::~InstanceMarkers() { Close(); }

QString InstanceMarkers::UserMarkerPath(const QString& name) {
    QString folder = EnvFolder("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = ConfigFolder();
    return folder + QLatin1Char('/') + name;
}

QString InstanceMarkers::MachineMarkerPath(const QString& name) {
    return QDir::tempPath() + QLatin1Char('/') + name;
}

void InstanceMarkers::Create(const QString& name) {
    Close();
    userFd_ = OpenMarker(UserMarkerPath(name));
    machineFd_ = OpenMarker(MachineMarkerPath(name));
}

void InstanceMarkers::Close() {
    CloseMarker(userFd_);
    CloseMarker(machineFd_);
}
