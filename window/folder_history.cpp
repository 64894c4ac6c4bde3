#include "folder_history.h"

namespace quill {

void FolderHistory::Remember(const QString& folder) {
    if (moving_) return;
    if (place_ >= 0 && folders_[place_] == folder) return;
    // A new way from here forgets the folders ahead.
    while (folders_.size() > place_ + 1) folders_.removeLast();
    folders_.append(folder);
    place_ = int(folders_.size()) - 1;
}

void FolderHistory::Move(int step, const Open& open) {
    const int from = place_, to = place_ + step;
    if (from < 0 || to < 0 || to >= folders_.size()) return;
    moving_ = true;
    place_ = to;
    const bool opened = open(folders_[to]);
    moving_ = false;
    // Refused (a load runs): nothing moved.
    if (!opened) place_ = from;
}

}  // namespace quill
