/*
 * Starts the program's window mode and picks its look. RunWindowMode stores the arguments, refuses
 * to start when HaveWindowDisplay finds no usable display, takes the instance markers, builds the
 * QApplication, applies the dark style when the desktop looks dark or -dark is given, and runs the
 * main form's loop. Dialogs go to windows while the form exists and back to unattended ones
 * afterwards, and the markers close only once the application object is gone. TrySetStyle and
 * ActiveStyleName share the style name through a property on the application object.
 */
#include "window_mode.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common.h"
#include "instance_markers.h"
#include "main.h"
#include "user_dialogs_gui.h"

// The only style name TrySetStyle accepts.
const char* const kDarkStyleName = "Windows10 BlackPearl";

namespace {

const char* const kInstanceMarkerName = "HarnwickQuillon";
const char* const kStyleProperty = "quillStyleName";

// Platform plugins that need no window system.
bool IsHeadlessPlatform(const QString& name) {
    static const char* const kHeadless[] = {"offscreen", "minimal", "minimalegl", "vnc", "eglfs", "linuxfb",
                                            "vkkhrdisplay"};
    // Only the part before a colon names the plugin, so "vnc:size=800x600" counts as "vnc".
    const QString plugin = name.section(QLatin1Char(':'), 0, 0).trimmed();
    for (const char* headless : kHeadless)
        if (plugin == QLatin1String(headless)) return true;
    return false;
}

// The platform asked for: "-platform NAME" on the command line, else
// QT_QPA_PLATFORM; Qt takes a ";"-separated list of choices.
QStringList RequestedPlatforms(const QStringList& arguments) {
    // The command line wins over the environment; a "-platform" given as the last argument has no
    // value and is ignored.
    for (int i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
            return arguments[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return qEnvironmentVariable("QT_QPA_PLATFORM").split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool ConnectsTo(const QByteArray& socketPath, bool abstractName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, which the zero-initialised address already holds,
    // so the name is copied after it.
    const size_t offset = abstractName ? 1 : 0;
    // The name plus any leading zero byte must fit in sun_path, else no connection is tried.
    if (socketPath.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, socketPath.constData(), size_t(socketPath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The length covers only the name's bytes, with no terminator, which is how an abstract name
    // is delimited.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(socketPath.size()));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// An X display on this machine (":0", "unix:0.0") must answer on its
// socket; one on another host is taken on trust.
bool XDisplayAnswers(const QString& display) {
    if (display.isEmpty()) return false;
    const QString host = display.section(QLatin1Char(':'), 0, 0);
    if (!host.isEmpty() && host != QLatin1String("unix")) return true;
    const QString number = display.section(QLatin1Char(':'), 1).section(QLatin1Char('.'), 0, 0);
    bool ok = false;
    number.toUInt(&ok);
    // A display number that does not parse cannot be mapped to a socket, so it is accepted like a
    // remote one.
    if (!ok) return true;
    const QByteArray socket = "/tmp/.X11-unix/X" + number.toLatin1();
    // ":1.0" gives the socket "/tmp/.X11-unix/X1", tried first in the abstract namespace and then
    // as a file.
    return ConnectsTo(socket, true) || ConnectsTo(socket, false);
}

bool WaylandDisplaySet() { return !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty(); }

QPalette DarkPalette() {
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(128, 128, 128);
    const QColor highlight(42, 130, 218);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

bool GnomePrefersDark() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return false;
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme")});
    // Waits at most a second; a gsettings that hangs is killed, reaped and counted as not dark.
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    // The output must be exactly 'prefer-dark', quotes included, as gsettings prints it.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
           process.readAllStandardOutput().trimmed() == "'prefer-dark'";
}

}  // namespace

bool HaveWindowDisplay(const QStringList& arguments) {
    const QStringList platforms = RequestedPlatforms(arguments);
    // With no platform requested, either a Wayland display or an answering X display will do.
    if (platforms.isEmpty()) return WaylandDisplaySet() || XDisplayAnswers(qEnvironmentVariable("DISPLAY"));
    for (const QString& platform : platforms) {
        // A headless plugin needs no display, so it is enough; otherwise the first choice whose
        // display is available succeeds.
        if (IsHeadlessPlatform(platform)) return true;
        if (platform.startsWith(QLatin1String("wayland")) && WaylandDisplaySet()) return true;
        if (platform.startsWith(QLatin1String("xcb")) && XDisplayAnswers(qEnvironmentVariable("DISPLAY")))
            return true;
    }
    return false;
}

bool AppsUseDarkTheme() {
    // A window colour with lightness below 128 on the 0..255 scale counts as dark before GNOME is
    // asked.
    if (QGuiApplication::palette().color(QPalette::Window).lightness() < 128) return true;
    return GnomePrefersDark();
}

bool TrySetStyle(const QString& styleName) {
    if (styleName != QLatin1String(kDarkStyleName)) return false;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return false;
    QApplication::setStyle(fusion);
    QApplication::setPalette(DarkPalette());
    // Kept on the application so ActiveStyleName can report it; it stays empty when no style was
    // set.
    qApp->setProperty(kStyleProperty, styleName);
    return true;
}

QString ActiveStyleName() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(kStyleProperty).toString() : QString();
}

int RunWindowMode(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    // Arguments set earlier are kept; only an empty list is filled from argv.
    if (ProgramArguments().isEmpty()) SetProgramArguments(arguments);
    // Qt would abort without a display; say why instead.
    if (!HaveWindowDisplay(arguments)) {
        std::fputs("cannot open a window: no display\n", stderr);
        return 1;
    }

    TInstanceMarkers markers;
    // Created before the QApplication and closed only after it is destroyed.
    markers.Create(QString::fromLatin1(kInstanceMarkerName));
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        // Either a dark desktop or the -dark switch selects the dark style.
        if (AppsUseDarkTheme() || FindCmdLineSwitch(ProgramArguments(), QStringLiteral("dark")))
            TrySetStyle(QString::fromLatin1(kDarkStyleName));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillon"));
        QApplication::setWindowIcon(LoadNamedImage(QStringLiteral("quillon")));
        SetUserDialogs(MakeWindowDialogs());

        auto* FormQuill = new TFormQuill;
        FormQuill->show();
        exitCode = application.exec();
        // The form is deleted while the application still exists, before dialogs switch to
        // unattended ones.
        delete FormQuill;
        // Questions asked from now on have no window to go to.
        SetUserDialogs(MakeUnattendedDialogs());
    }
    markers.Close();
    return exitCode;
}
