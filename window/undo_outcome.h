#pragma once
// What one undo or redo did, told to the person: the photos it changed
// (which the window then chooses and scrolls into view), the line of the
// status bar ("Undid Rotate Left (3 photos)"), the photos it left as they
// were, and the messages that say why.

#include <QString>
#include <QStringList>
#include <vector>

#include "undo_store.h"

class TLanguage;

class TUndoOutcome {
public:
    // `command`: the step's command in words ("Rotate Left"); `results`: one
    // per entry of `step`.
    TUndoOutcome(const TLanguage& language, const quill::UndoStep& step,
                 const std::vector<quill::UndoApplyResult>& results, bool undo, const QString& command);

    // Where the photos it changed are now, in the grid's order; the photos
    // a redone deletion moved to the trash are not among them.
    const QStringList& ChangedPhotos() const { return FChanged; }
    // The photos it left as they were.
    size_t Done() const { return FDone; }
    // A photo came back from the trash or went into it: the folder changed.
    bool FolderChanged() const { return FFolderChanged; }

    // "Undid Rotate Left (3 photos)"; "Undid Rotate Left (2 of 3 photos);
    // left as they were: c.jpg"; "Unable to undo Rotate Left (3 photos);
    // left as they were: ...".
    QString StatusText() const;
    // Every photo left as it was, a line each: the status text's tooltip.
    QString LeftAsTheyWereText() const;
    // Why photos were left as they were, for a message box; empty when all
    // went through.
    QStringList Reasons() const;

private:
    void SortLikeTheGrid();

    const TLanguage& FLanguage;
    const bool FUndo;
    const QString FCommand;
    const size_t FTotal;
    size_t FDone = 0;
    bool FFolderChanged = false;
    QStringList FChanged, FLeft;
    QStringList FChangedMeanwhile, FMissing, FTaken, FFailures;
};
