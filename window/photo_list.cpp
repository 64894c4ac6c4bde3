/*
 * Keeps the folder's photos in one vector and the choice as a separate vector of places, in the
 * order they were chosen. Nothing keeps the two in step, so every lookup through a place checks
 * its bounds. Each call that changes the choice emits ChoiceChanged once, after the vector holds
 * its final state.
 */
#include "photo_list.h"

#include <algorithm>

namespace quill {

const TImageEntry* PhotoList::Photo(long long index) const {
    // The signed index lets a caller pass -1, as Current() or IndexOf() return it, and get nullptr
    // rather than a wrapped-around size_t.
    return index >= 0 && index < (long long)photos_.size() ? &photos_[size_t(index)] : nullptr;
}

TImageEntry* PhotoList::Photo(long long index) {
    return index >= 0 && index < (long long)photos_.size() ? &photos_[size_t(index)] : nullptr;
}

long long PhotoList::IndexOf(const QString& path) const {
    const auto found = std::find_if(photos_.begin(), photos_.end(),
                                    [&path](const TImageEntry& e) { return e.Path == path; });
    // The first match wins; if two entries share a path, the later one is never found.
    return found == photos_.end() ? -1 : (long long)(found - photos_.begin());
}

void PhotoList::Assign(Entries photos) { photos_ = std::move(photos); }

// std::exchange moves the old vector out and leaves a fresh empty one behind, so the list stays
// usable.
PhotoList::Entries PhotoList::Take() { return std::exchange(photos_, Entries()); }

void PhotoList::RemoveIf(const std::function<bool(const TImageEntry&)>& drop) {
    // The choice is left as it is: its places are not shifted to follow the removed photos.
    photos_.erase(std::remove_if(photos_.begin(), photos_.end(), drop), photos_.end());
}

bool PhotoList::IsChosen(size_t index) const {
    return std::find(chosen_.begin(), chosen_.end(), index) != chosen_.end();
}

QStringList PhotoList::ChosenPaths() const {
    QStringList paths;
    for (const size_t index : chosen_)
        if (index < photos_.size()) paths.append(photos_[index].Path);
    return paths;
}

void PhotoList::ChooseOnly(size_t index) { ChooseExactly({index}); }

void PhotoList::ChooseExactly(std::vector<size_t> indices) {
    chosen_ = std::move(indices);
    emit ChoiceChanged();
}

bool PhotoList::Choose(size_t index) {
    if (IsChosen(index)) return false;
    chosen_.push_back(index);
    emit ChoiceChanged();
    return true;
}

bool PhotoList::Unchoose(size_t index) {
    const auto found = std::find(chosen_.begin(), chosen_.end(), index);
    if (found == chosen_.end()) return false;
    chosen_.erase(found);
    emit ChoiceChanged();
    return true;
}

void PhotoList::Toggle(size_t index) {
    // Toggling the only chosen place does nothing, so a Ctrl-click cannot empty the choice.
    if (!IsChosen(index))
        Choose(index);
    else if (chosen_.size() > 1)
        Unchoose(index);
}

void PhotoList::ChooseRange(size_t from, size_t to) {
    // With from 7 and to 4, this walks 4, 5, 6, 7. Places already chosen keep their earlier
    // position in the order.
    for (size_t i = std::min(from, to); i <= std::max(from, to); ++i)
        if (!IsChosen(i)) chosen_.push_back(i);
    // This emits even when every place was already chosen.
    emit ChoiceChanged();
}

void PhotoList::ChooseAll() {
    // The old order is dropped; the result is 0..Count()-1, so Current() becomes 0 unless the list
    // is empty.
    chosen_.clear();
    for (size_t i = 0; i < photos_.size(); ++i) chosen_.push_back(i);
    emit ChoiceChanged();
}

void PhotoList::ClearChoice() {
    chosen_.clear();
    emit ChoiceChanged();
}

}  // namespace quill
