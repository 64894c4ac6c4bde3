#include "window_module.h"

#include <QFileInfo>
#include <QLibrary>
#include <initializer_list>
#include <utility>

#include "install_paths.h"

namespace {

using TSymbol = std::pair<const char*, QFunctionPointer*>;

// Loads the module `fileName` from where it may be (ModuleCandidates) and
// resolves every symbol; `error`, when given, says why it could not.
bool LoadModule(const QString& fileName, std::initializer_list<TSymbol> symbols, QString* error) {
    QString reasons;
    for (const QString& path : quill::ModuleCandidates(fileName)) {
        if (!QFileInfo::exists(path)) continue;
        QLibrary module(path);
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        bool resolved = true;
        for (const TSymbol& symbol : symbols)
            resolved = (*symbol.second = module.resolve(symbol.first)) && resolved;
        if (resolved) return true;
        reasons += module.errorString() + "\n";
    }
    if (error) *error = reasons.isEmpty() ? "the module " + fileName + " was not found" : reasons.trimmed();
    return false;
}

}  // namespace

bool TWindowModule::Load(QString* error) {
    QFunctionPointer run = nullptr, dialogs = nullptr;
#ifdef _WIN32
    const QString fileName = QStringLiteral("libquill_window.dll");
#else
    const QString fileName = QStringLiteral("libquill_window.so");
#endif
    if (!LoadModule(fileName, {{"QuillRunWindowMode", &run}, {"QuillMakeWindowDialogs", &dialogs}}, error))
        return false;
    run_ = reinterpret_cast<QuillRunWindowModeFn>(run);
    dialogs_ = reinterpret_cast<QuillMakeWindowDialogsFn>(dialogs);
    return true;
}

int TWindowModule::RunWindowMode(int argc, char** argv) { return run_(argc, argv); }

std::shared_ptr<Dialogs> TWindowModule::MakeWindowDialogs(int& argc, char** argv) {
    auto* owned = static_cast<std::shared_ptr<Dialogs>*>(dialogs_(&argc, argv));
    std::shared_ptr<Dialogs> dialogs = std::move(*owned);
    delete owned;
    return dialogs;
}

const TDesktopThumbnailsModule& DesktopThumbnailsModule() {
    // Loaded once; a module that is not there is not looked for again.
    static const TDesktopThumbnailsModule module = [] {
        QFunctionPointer store = nullptr, refresh = nullptr;
        if (!LoadModule(
#ifdef _WIN32
                QStringLiteral("libquill_thumbnails.dll"),
#else
                QStringLiteral("libquill_thumbnails.so"),
#endif
                {{"QuillStoreDesktopThumbnails", &store}, {"QuillRefreshDesktopThumbnails", &refresh}},
                nullptr))
            return TDesktopThumbnailsModule();
        return TDesktopThumbnailsModule{reinterpret_cast<QuillStoreDesktopThumbnailsFn>(store),
                                        reinterpret_cast<QuillRefreshDesktopThumbnailsFn>(refresh)};
    }();
    return module;
}
