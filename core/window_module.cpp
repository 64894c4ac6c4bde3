#include "window_module.h"

#include <QFileInfo>
#include <QLibrary>

#include "install_paths.h"

bool TWindowModule::Load(QString* error) {
    QString reasons;
    for (const QString& path : quill::WindowModuleCandidates()) {
        if (!QFileInfo::exists(path)) continue;
        QLibrary module(path);
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        run_ = reinterpret_cast<QuillRunWindowModeFn>(module.resolve("QuillRunWindowMode"));
        dialogs_ = reinterpret_cast<QuillMakeWindowDialogsFn>(module.resolve("QuillMakeWindowDialogs"));
        if (run_ && dialogs_) return true;
        reasons += module.errorString() + "\n";
    }
    if (error)
        *error = reasons.isEmpty() ? "the window module libquill_window.so was not found" : reasons.trimmed();
    return false;
}

int TWindowModule::RunWindowMode(int argc, char** argv) { return run_(argc, argv); }

std::shared_ptr<TUserDialogs> TWindowModule::MakeWindowDialogs(int& argc, char** argv) {
    auto* owned = static_cast<std::shared_ptr<TUserDialogs>*>(dialogs_(&argc, argv));
    std::shared_ptr<TUserDialogs> dialogs = std::move(*owned);
    delete owned;
    return dialogs;
}
