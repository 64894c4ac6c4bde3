#include "window_mode.h"

#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>

#include "arguments.h"
#include "common.h"
#include "display_probe.h"
#include "instance_markers.h"
#include "main.h"
#include "user_dialogs_gui.h"

const char* const kDarkStyleName = "Windows10 BlackPearl";

namespace {

const char* const kInstanceMarkerName = "HarnwickQuillon";
const char* const kStyleProperty = "quillStyleName";
// Blocks from this size on are mapped for themselves.
constexpr int kLargeBlockBytes = 512 << 10;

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

#ifndef _WIN32
bool GnomePrefersDark() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return false;
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme")});
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
           process.readAllStandardOutput().trimmed() == "'prefer-dark'";
}
#endif

}  // namespace

bool AppsUseDarkTheme() {
#ifdef _WIN32
    // Windows' own switch for the apps' colours (Settings > Personalisation >
    // Colours), which Qt 6.4's palette does not follow.
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
#else
    if (QGuiApplication::palette().color(QPalette::Window).lightness() < 128) return true;
    return GnomePrefersDark();
#endif
}

bool TrySetStyle(const QString& styleName) {
    if (styleName != QLatin1String(kDarkStyleName)) return false;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return false;
    QApplication::setStyle(fusion);
    QApplication::setPalette(DarkPalette());
    qApp->setProperty(kStyleProperty, styleName);
    return true;
}

QString ActiveStyleName() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(kStyleProperty).toString() : QString();
}

int RunWindowMode(int argc, char** argv) {
    // A photo's decode buffers (some MiB, tens for a progressive one) go
    // back to the system when freed: with glibc's sliding threshold every
    // pool thread's heap would keep the largest it has seen. A refusal only
    // costs memory.
#ifndef _WIN32  // (Windows' heap gives large blocks back by itself)
    (void)mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
    const QStringList arguments = ArgumentsOf(argc, argv);
    if (ProgramArguments().isEmpty()) SetProgramArguments(arguments);
    // Qt would abort without a display; say why instead.
    if (!HaveWindowDisplay(arguments)) {
        std::fputs("quill: cannot open a window: no display\n", stderr);
        return 1;
    }

    InstanceMarkers markers;
    markers.Create(QString::fromLatin1(kInstanceMarkerName));
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        if (AppsUseDarkTheme() || FindCmdLineSwitch(ProgramArguments(), QStringLiteral("dark")))
            TrySetStyle(QString::fromLatin1(kDarkStyleName));
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillon"));
        // The desktop entry the window belongs to: its icon and grouping on Wayland.
        QGuiApplication::setDesktopFileName(QStringLiteral("quillon"));
        QApplication::setWindowIcon(LoadNamedImage(QStringLiteral("quillon")));
        SetUserDialogs(MakeWindowDialogs());

        auto* FormQuill = new TFormQuill;
        FormQuill->show();
        exitCode = application.exec();
        delete FormQuill;
        // Questions asked from now on have no window to go to.
        SetUserDialogs(MakeUnattendedDialogs());
    }
    markers.Close();
    return exitCode;
}
