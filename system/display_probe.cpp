#include "display_probe.h"

#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Platform plugins that need no window system.
bool IsHeadlessPlatform(const QString& name) {
    static const char* const kHeadless[] = {"offscreen", "minimal", "minimalegl",  "vnc",
                                            "eglfs",     "linuxfb", "vkkhrdisplay"};
    const QString plugin = name.section(QLatin1Char(':'), 0, 0).trimmed();
    for (const char* headless : kHeadless)
        if (plugin == QLatin1String(headless)) return true;
    return false;
}

// The platform asked for: "-platform NAME" on the command line, else
// QT_QPA_PLATFORM; Qt takes a ";"-separated list of choices.
QStringList RequestedPlatforms(const QStringList& arguments) {
    for (int i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
            return arguments[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return qEnvironmentVariable("QT_QPA_PLATFORM").split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool ConnectsToUnixSocket(const QByteArray& socketPath, bool abstractName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstractName ? 1 : 0;
    if (socketPath.isEmpty() || size_t(socketPath.size()) + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, socketPath.constData(), size_t(socketPath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(socketPath.size()));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// A TCP display (ssh's X forwarding listens on localhost:6010 and up);
// gives up after a second.
bool ConnectsToTcp(const QByteArray& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::poll(&p, 1, 1000) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

// The full X handshake, authorization included, through the X library that
// Qt itself uses; loaded at run time so that the command line does not link it.
bool XHandshakeSucceeds(const QByteArray& display) {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return true;  // cannot check: the socket answered, go by that
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool ok = true;
    if (connect && hasError && disconnect) {
        void* connection = connect(display.constData(), nullptr);
        ok = connection && hasError(connection) == 0;
        if (connection) disconnect(connection);
    }
    // Kept loaded: the window's platform plugin loads it again anyway, and
    // ThreadSanitizer ends a run that unloads a library its suppressions name.
    return ok;
}

// DISPLAY is "[host]:number[.screen]"; the local socket is
// /tmp/.X11-unix/X<number> (also in the abstract namespace).
bool XDisplayAnswers(const QString& display) {
    if (display.isEmpty()) return false;
    const QString host = display.section(QLatin1Char(':'), 0, -2);
    bool ok = false;
    const int number = display.section(QLatin1Char(':'), -1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
    if (!ok || number < 0) return false;
    bool answers = false;
    if (host.isEmpty() || host == QLatin1String("unix")) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        answers = ConnectsToUnixSocket(socket, true) || ConnectsToUnixSocket(socket, false);
    } else {
        answers = ConnectsToTcp(host.toLocal8Bit(), 6000 + number);
    }
    return answers && XHandshakeSucceeds(display.toLocal8Bit());
}

// WAYLAND_DISPLAY is a socket name in XDG_RUNTIME_DIR, or an absolute path.
bool WaylandAnswers() {
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    if (name.startsWith('/')) return ConnectsToUnixSocket(name, false);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && ConnectsToUnixSocket(runtime + '/' + name, false);
}

}  // namespace

namespace {

bool FindDisplay(const QStringList& arguments, bool headlessCounts) {
    const QStringList platforms = RequestedPlatforms(arguments);
    const QString display = qEnvironmentVariable("DISPLAY");
    if (platforms.isEmpty()) return WaylandAnswers() || XDisplayAnswers(display);
    for (const QString& platform : platforms) {
        if (IsHeadlessPlatform(platform)) {
            if (headlessCounts) return true;
            continue;
        }
        if (platform.startsWith(QLatin1String("wayland")) && WaylandAnswers()) return true;
        if (platform.startsWith(QLatin1String("xcb")) && XDisplayAnswers(display)) return true;
    }
    return false;
}

}  // namespace

bool HaveWindowDisplay(const QStringList& arguments) { return FindDisplay(arguments, true); }

bool PersonCanSeeWindows(const QStringList& arguments) { return FindDisplay(arguments, false); }
