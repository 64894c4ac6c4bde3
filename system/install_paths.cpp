#include "install_paths.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "native_path.h"

namespace quill {

QString ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return QString();
    const QString program = PathFromNative(std::string_view(path, size_t(n)));
    return program.left(program.lastIndexOf(QLatin1Char('/')));
}

QStringList ModuleCandidates(const QString& fileName) {
    const QString folder = ProgramFolder();
    return {folder + QLatin1Char('/') + fileName,
            QDir::cleanPath(folder + QStringLiteral("/" QUILL_MODULEDIR_FROM_BINDIR "/") + fileName)};
}

QStringList LanguageFolders() {
    const QString folder = ProgramFolder();
    QStringList folders{folder + QStringLiteral("/lang"),
                        QDir::cleanPath(folder + QStringLiteral("/" QUILL_DATADIR_FROM_BINDIR "/lang"))};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString lang = data + QStringLiteral("/quillon/lang");
        if (!folders.contains(lang)) folders.append(lang);
    }
    return folders;
}

QString DocumentationFile() {
    const QString folder = ProgramFolder();
    QStringList candidates{
        folder + QStringLiteral("/doc/README.md"),
        QDir::cleanPath(folder + QStringLiteral("/" QUILL_DOCDIR_FROM_BINDIR "/README.md"))};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates.append(data + QStringLiteral("/doc/quillon/README.md"));
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return candidate;
    return {};
}

}  // namespace quill
