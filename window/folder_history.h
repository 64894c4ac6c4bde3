#pragma once
// The folders opened this session, for Back and Forward: a list and a place
// in it, as a web browser keeps them. A folder opened some other way than
// Back or Forward forgets the folders ahead of the place.
//
// Threads: the user-interface thread only.

#include <QString>
#include <QStringList>
#include <functional>

namespace quill {

class FolderHistory {
public:
    // Opens a folder and says whether it is open now (a load that is
    // refused or put off leaves the place where it was).
    using Open = std::function<bool(const QString& folder)>;

    // A folder was opened. Ignored while Back or Forward opens one.
    void Remember(const QString& folder);
    // One step back (-1) or forward (+1), when there is a folder there.
    void Move(int step, const Open& open);

    const QStringList& Folders() const { return folders_; }

private:
    QStringList folders_;
    int place_ = -1;
    bool moving_ = false;
};

}  // namespace quill
