// Finishing what interrupted writes left in a folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "safe_replace.h"
#include "safe_replace_internal.h"
#include "safe_replace_recovery_file.h"

namespace quill {

using namespace detail;

namespace {

int ListFolder(int dir, std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: readdir moves the offset.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int errnum = errno;
        ::close(fd);
        return errnum;
    }
    int errnum = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            errnum = errno;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return errnum;
}

// `name` opened if it is the photo of `h`; otherwise invalid, with errno set.
Fd OpenIfThePhoto(int dir, const std::string& name, const RecoveryHeader& h, int flags) {
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid() && !IsThePhoto(fd.get(), h)) {
        fd.reset(-1);
        errno = ESTALE;
    }
    return fd;
}

// The photo of a recovery file: by its name, else another name of it (a hard
// link) in the folder. Empty when not found.
std::string FindPhoto(int dir, const RecoveryHeader& h) {
    if (OpenIfThePhoto(dir, h.name, h, O_RDONLY).valid()) return h.name;
    std::vector<std::string> names;
    if (ListFolder(dir, names) != 0) return {};
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != h.inode) continue;
        if (OpenIfThePhoto(dir, name, h, O_RDONLY).valid()) return name;
    }
    return {};
}

// What one recovery file asks for, done; returns "" or why the file is kept.
std::string Resolve(int dir, const std::string& photoName, int copy, const RecoveryHeader& h,
                    RecoveryEvent::Action& action) {
    // Reading is enough unless the original has to go back.
    Fd photo = OpenIfThePhoto(dir, photoName, h, O_RDWR);
    const int writeError = photo.valid() ? 0 : errno;
    if (!photo.valid()) photo = OpenIfThePhoto(dir, photoName, h, O_RDONLY);
    if (!photo.valid()) return "open the photo: " + ErrorText(errno);
    PhotoState now;
    if (const int errnum = Examine(photo.get(), now)) return "read the photo: " + ErrorText(errnum);
    if (now.Holds(h.newSize, h.newSum)) {
        action = RecoveryEvent::Action::Completed;
        if (!h.hasNewTimes || SameModificationTime(now.st, h.newTimes)) return {};
        const int errnum = SetTimesAndFlush(photo.get(), h.newTimes);
        return errnum ? "set the times of the photo: " + ErrorText(errnum) : "";
    }
    const bool original = now.Holds(h.originalSize, h.originalSum);
    action = original ? RecoveryEvent::Action::Unchanged : RecoveryEvent::Action::Restored;
    if (!original && writeError) return "open the photo for writing: " + ErrorText(writeError);
    return PutOriginalBack(photo.get(), copy, h, now);
}

void RecoverOne(const std::string& folder, int dir, const std::string& name,
                std::vector<RecoveryEvent>& events) {
    const std::string file = JoinPath(folder, name);
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT && errno != ELOOP)
            events.push_back({RecoveryEvent::Action::Kept, "", file, "open: " + ErrorText(errno)});
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // In use by a live operation; or gone and replaced meanwhile.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(dir, name, st)) return;

    RecoveryHeader h;
    std::string reason;
    const FileKind kind = ReadRecoveryHeader(fd.get(), h, reason);
    RecoveryEvent event{RecoveryEvent::Action::TempRemoved, "", file, ""};
    if (kind == FileKind::Recovery) {
        event.photo = JoinPath(folder, h.name);
        const std::string photoName = FindPhoto(dir, h);
        if (photoName.empty()) {
            reason = "the photo is missing";
        } else {
            event.photo = JoinPath(folder, photoName);
            reason = Resolve(dir, photoName, fd.get(), h, event.action);
        }
    }
    if (reason.empty() && Checked("unlink", [&] { return ::unlinkat(dir, name.c_str(), 0); }) != 0)
        reason = "remove: " + ErrorText(errno);
    if (!reason.empty()) {
        event.action = RecoveryEvent::Action::Kept;
        event.reason = reason;
    }
    events.push_back(event);
}

}  // namespace

std::vector<RecoveryEvent> RecoverInterruptedWrites(const std::string& folder) {
    std::vector<RecoveryEvent> events;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (!dir.valid() || ListFolder(dir.get(), names) != 0) return events;
    for (const std::string& name : names)
        if (IsOurName(name)) RecoverOne(folder, dir.get(), name, events);
    // Removed names must stay removed; a failed flush only delays that.
    if (!events.empty()) (void)FlushFolder(dir.get());
    return events;
}

}  // namespace quill
