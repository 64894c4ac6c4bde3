#pragma once
// The photos of the folder shown, which of them are chosen, and which is
// the current one: the one list that the grid, the viewer and the preview
// of the automatic rotation read.
//
// Photos are named by their place in the list (0..Count()-1), as the grid
// shows them in reading order; the grid alone turns a place into a cell.
// A choice may hold places past the end of the list (a rectangle drawn over
// the empty cells after the last photo); Photo() and ChosenPaths() pass
// over those. Used on the user-interface thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "jpeg_failure.h"
#include "orientation.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"

// A photo of the grid: its full path, what is known of it, and its
// thumbnail, which only the cells in view and a margin around them hold
// (the others' pictures stay compressed in the picture store).
struct TImageEntry {
    QString Path;
    std::unique_ptr<TGPBitmapEx> Thumbnail;
    quill::Orientation Orientation = quill::Orientation::None;  // EXIF orientation
    QSize PixelSize;                                            // as stored
    quill::PhotoState State = quill::PhotoState::Pending;
    // Why an Unreadable photo cannot be read.
    quill::jpeg::JpegFailure Failure = quill::jpeg::JpegFailure::None;
    // Changed by the program while a load ran: the load's result for it is
    // out of date.
    bool Changed = false;
};

namespace quill {

class PhotoList : public QObject {
    Q_OBJECT
public:
    using Entries = std::vector<TImageEntry>;

    // ---- the photos
    size_t Count() const { return photos_.size(); }
    bool Empty() const { return photos_.empty(); }
    // The photo at a place within the list.
    const TImageEntry& At(size_t index) const { return photos_[index]; }
    TImageEntry& At(size_t index) { return photos_[index]; }
    // The photo at `index`; nullptr past the end (or below 0).
    const TImageEntry* Photo(long long index) const;
    TImageEntry* Photo(long long index);
    // The place of the photo at `path`; -1 when it is not in the list.
    long long IndexOf(const QString& path) const;
    // The entries, for a walk over all of them; the list's length is
    // changed only by the calls below.
    Entries::const_iterator begin() const { return photos_.begin(); }
    Entries::const_iterator end() const { return photos_.end(); }
    Entries::iterator begin() { return photos_.begin(); }
    Entries::iterator end() { return photos_.end(); }
    // A new list (a folder loaded); the choice and the anchor are kept, as
    // the places they name are the grid's.
    void Assign(Entries photos);
    // Takes the list out, leaving it empty (the load keeps pixels of photos
    // shown again).
    Entries Take();
    // Drops the photos for which `drop` is true; the others keep their order.
    void RemoveIf(const std::function<bool(const TImageEntry&)>& drop);

    // ---- the choice, in the order the photos were chosen
    const std::vector<size_t>& Chosen() const { return chosen_; }
    size_t ChosenCount() const { return chosen_.size(); }
    bool IsChosen(size_t index) const;
    // The place chosen first, which commands and the viewer act on; -1 for
    // none. It may be past the end of the list.
    long long Current() const { return chosen_.empty() ? -1 : (long long)chosen_.front(); }
    // The paths of the chosen photos, in the order of the choice.
    QStringList ChosenPaths() const;
    // Only this place.
    void ChooseOnly(size_t index);
    // Exactly these places, in this order.
    void ChooseExactly(std::vector<size_t> indices);
    // Adds a place; false when it was chosen already.
    bool Choose(size_t index);
    // Takes a place out; false when it was not chosen.
    bool Unchoose(size_t index);
    // Adds a place or takes it out, but never the last one chosen.
    void Toggle(size_t index);
    // Adds the places from..to (either way round) not yet chosen, in order.
    void ChooseRange(size_t from, size_t to);
    // Every photo of the list.
    void ChooseAll();
    void ClearChoice();

    // Where Shift extends the choice from: the last place chosen plainly or
    // with Ctrl; -1 for none.
    long long Anchor() const { return anchor_; }
    void SetAnchor(long long index) { anchor_ = index; }

signals:
    // The choice changed (a photo chosen or let go, or the list replaced).
    void ChoiceChanged();

private:
    Entries photos_;
    std::vector<size_t> chosen_;
    long long anchor_ = -1;
};

}  // namespace quill
