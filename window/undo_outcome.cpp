#include "undo_outcome.h"

#include <QCollator>
#include <algorithm>

#include "Lang.h"
#include "native_path.h"

namespace {

QString Name(const QString& path) { return quill::DisplayPath(quill::FileNameOfPath(path)); }

// The names of the photos; the first `kShown` of a longer list.
QString Names(const TLanguage& language, const QStringList& paths, int shown = 5) {
    QStringList names;
    for (int i = 0; i < paths.size() && i < shown; ++i) names.append(Name(paths[i]));
    QString text = names.join(QStringLiteral(", "));
    if (paths.size() > shown)
        text +=
            QLatin1Char(' ') + language.Message("and %u more", {(unsigned long long)(paths.size() - shown)});
    return text;
}

}  // namespace

TUndoOutcome::TUndoOutcome(const TLanguage& language, const quill::UndoStep& step,
                           const std::vector<quill::UndoApplyResult>& results, bool undo,
                           const QString& command)
    : FLanguage(language),
      FUndo(undo),
      FCommand(command),
      // The sidecars go with their photos and are not counted; one left as
      // it was is named.
      FTotal(size_t(std::count_if(step.entries.begin(), step.entries.end(),
                                  [](const quill::UndoEntry& e) { return !e.sidecar; }))) {
    using Status = quill::UndoApplyResult::Status;
    using Kind = quill::UndoEntry::Kind;
    for (size_t i = 0; i < step.entries.size() && i < results.size(); ++i) {
        const quill::UndoEntry& entry = step.entries[i];
        const quill::UndoApplyResult& result = results[i];
        if (result.status != Status::Done) FLeft.append(entry.path);
        switch (result.status) {
            case Status::Done:
                if (entry.sidecar) continue;
                ++FDone;
                break;
            case Status::Changed:
                FChangedMeanwhile.append(entry.path);
                continue;
            case Status::Missing:
                FMissing.append(entry.path);
                continue;
            case Status::Taken:
                FTaken.append(entry.path);
                continue;
            case Status::Failed:
                FFailures.append(
                    undo ? language.Message("Unable to undo \"%s\": %s", {Name(entry.path), result.reason})
                         : language.Message("Unable to redo \"%s\": %s", {Name(entry.path), result.reason}));
                continue;
        }
        switch (entry.kind) {
            case Kind::Content:
                FChanged.append(entry.path);
                break;
            case Kind::Rename:
                FChanged.append(undo ? entry.path : entry.otherPath);
                break;
            case Kind::Trash:
                FFolderChanged = true;
                // Back from the trash: there to be chosen; a redone deletion
                // leaves nothing to choose.
                if (undo) FChanged.append(entry.path);
                break;
        }
    }
    SortLikeTheGrid();
}

void TUndoOutcome::SortLikeTheGrid() {
    // The grid's order: by path, ignoring case by the rules of the locale.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byPath = [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    };
    for (QStringList* list : {&FChanged, &FLeft, &FChangedMeanwhile, &FMissing, &FTaken})
        std::sort(list->begin(), list->end(), byPath);
}

QString TUndoOutcome::StatusText() const {
    const QString step = FTotal == 1
                             ? FLanguage.Message("%s (1 photo)", {FCommand})
                             : FLanguage.Message("%s (%u photos)", {FCommand, (unsigned long long)FTotal});
    if (FLeft.isEmpty())
        return FUndo ? FLanguage.Message("Undid %s", {step}) : FLanguage.Message("Redid %s", {step});
    const QString left = Names(FLanguage, FLeft);
    if (FDone == 0)
        return FUndo ? FLanguage.Message("Unable to undo %s; left as they were: %s", {step, left})
                     : FLanguage.Message("Unable to redo %s; left as they were: %s", {step, left});
    const QString part = FLanguage.Message("%s (%u of %u photos)",
                                           {FCommand, (unsigned long long)FDone, (unsigned long long)FTotal});
    return FUndo ? FLanguage.Message("Undid %s; left as they were: %s", {part, left})
                 : FLanguage.Message("Redid %s; left as they were: %s", {part, left});
}

QString TUndoOutcome::LeftAsTheyWereText() const {
    QStringList names;
    for (const QString& path : FLeft) names.append(Name(path));
    return names.join(QLatin1Char('\n'));
}

QStringList TUndoOutcome::Reasons() const {
    QStringList reasons = FFailures;
    if (!FChangedMeanwhile.isEmpty())
        reasons.append(FLanguage.Message(
            "These photos were changed by another program since, and were left as they are: %s",
            {Names(FLanguage, FChangedMeanwhile, FChangedMeanwhile.size())}));
    if (!FMissing.isEmpty())
        reasons.append(FLanguage.Message("These photos are no longer where they were: %s",
                                         {Names(FLanguage, FMissing, FMissing.size())}));
    if (!FTaken.isEmpty())
        reasons.append(
            FLanguage.Message("Another file has the name of these photos, so they were left as they are: %s",
                              {Names(FLanguage, FTaken, FTaken.size())}));
    return reasons;
}
