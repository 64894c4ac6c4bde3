#include "sidecars.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "common.h"
#include "file_ops.h"
#include "file_read.h"
#include "native_path.h"
#include "recovery_report.h"
#include "safe_replace.h"
#include "xmp_edit.h"

namespace {

using quill::NativePath;
using quill::PathFromNative;
using Reason = TSidecarResult::Reason;
using Status = TSidecarResult::Status;

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

TSidecarResult LeftAlone(const QString& path, Reason reason, const QString& detail = {}) {
    return {path, Status::LeftAlone, reason, detail};
}

Reason ReasonOf(quill::FileOwnership ownership) {
    switch (ownership) {
        case quill::FileOwnership::Link:
            return Reason::LinkOutside;
        case quill::FileOwnership::NotRegular:
            return Reason::NotRegular;
        case quill::FileOwnership::OtherOwner:
            return Reason::OtherOwner;
        case quill::FileOwnership::WritableByOthers:
            return Reason::WritableByOthers;
        case quill::FileOwnership::Own:
            break;
    }
    return Reason::NotRead;
}

// Reads a sidecar that passed the search; false with `result` saying why not.
bool ReadSidecar(const QString& path, quill::OwnFile& file, TSidecarResult& result) {
    quill::FileOwnership ownership = quill::FileOwnership::Own;
    const quill::FileResult read = quill::ReadOwnFile(NativePath(path), kMaxSidecarBytes, file, ownership);
    if (read) return true;
    if (ownership != quill::FileOwnership::Own)
        result = LeftAlone(path, ReasonOf(ownership));
    else if (read.errnum == 0)
        result = LeftAlone(path, Reason::TooLarge);
    else
        result = LeftAlone(path, Reason::NotRead, QString::fromStdString(quill::ErrorText(read.errnum)));
    return false;
}

quill::Orientation SidecarOrientation(const quill::xmp::Properties& found, TTransformCode code,
                                      quill::Orientation photoOrientation) {
    if (photoOrientation != quill::Orientation::None) return photoOrientation;
    // A photo without an orientation of its own: the sidecar's, turned with the pixels.
    for (const quill::xmp::Value& v : found.values)
        if (v.property == quill::xmp::Property::Orientation) {
            const quill::Orientation own = quill::OrientationOfNumber(v.number);
            if (quill::IsExifOrientation(own)) return OrientationAfterTransform(own, code);
        }
    return quill::Orientation::None;
}

}  // namespace

TSidecars FindSidecars(const QString& photo) {
    TSidecars found;
    const QString folder = FolderOfFile(photo);
    const QString photoName = quill::FileNameOfPath(photo);
    const QString base = WithoutExtension(photoName);
    const QString shortName = base + QStringLiteral(".xmp");
    const QString longName = photoName + QStringLiteral(".xmp");
    const std::string nativeFolder = NativePath(folder);
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return found;
    QStringList candidates;
    QString sharedWith;  // another file named as the photo, but for its extension
    // Every name that matters begins with the photo's name without its
    // extension and a dot: in a folder of thousands, most entries cost one
    // comparison of bytes (letter case folded for ASCII letters).
    const std::string nativeBase = NativePath(base);
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (::strncasecmp(raw, nativeBase.c_str(), nativeBase.size()) != 0 || raw[nativeBase.size()] != '.')
            continue;
        const QString name = PathFromNative(raw);
        if ((name.size() == shortName.size() && SameName(name, shortName)) ||
            (name.size() == longName.size() && SameName(name, longName)))
            candidates.append(name);
        else if (sharedWith.isEmpty() && name != photoName &&
                 !name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive) &&
                 SameName(WithoutExtension(name), base) && name.contains(QLatin1Char('.')))
            sharedWith = name;
    }
    ::closedir(dir);

    const std::string realFolder = quill::RealPath(nativeFolder);
    std::set<std::pair<dev_t, ino_t>> seen;
    candidates.sort();
    for (const QString& name : candidates) {
        const QString path = folder + QLatin1Char('/') + name;
        // IMG_1.xmp may be the sidecar of IMG_1.CR2 beside IMG_1.JPG.
        if (!sharedWith.isEmpty() && SameName(name, shortName)) {
            found.leftAlone.push_back(LeftAlone(path, Reason::SharedName, sharedWith));
            continue;
        }
        std::string target = NativePath(path);
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) continue;  // gone meanwhile
        if (S_ISLNK(st.st_mode)) {
            // Followed only to a file of the same folder.
            target = quill::RealPath(target);
            const size_t slash = target.rfind('/');
            if (target.empty() || realFolder.empty() ||
                target.substr(0, std::max<size_t>(slash, 1)) != realFolder ||
                ::lstat(target.c_str(), &st) != 0) {
                found.leftAlone.push_back(LeftAlone(path, Reason::LinkOutside));
                continue;
            }
        }
        if (!S_ISREG(st.st_mode)) {
            found.leftAlone.push_back(LeftAlone(path, Reason::NotRegular));
            continue;
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;  // another name of one found
        quill::OwnFile file;
        TSidecarResult refused;
        if (!ReadSidecar(PathFromNative(target), file, refused)) {
            refused.path = path;
            found.leftAlone.push_back(refused);
            continue;
        }
        found.usable.append(PathFromNative(target));
    }
    return found;
}

std::vector<TSidecarResult> UpdateSidecars(const QString& photo, TTransformCode code,
                                           const TPhotoAfter& after, bool keepTimes) {
    TSidecars sidecars = FindSidecars(photo);
    std::vector<TSidecarResult> results = std::move(sidecars.leftAlone);
    for (const QString& path : sidecars.usable) {
        quill::OwnFile file;
        TSidecarResult result{path, Status::Unchanged, Reason::None, {}};
        if (!ReadSidecar(path, file, result)) {
            results.push_back(result);
            continue;
        }
        const quill::xmp::Properties found =
            quill::xmp::FindProperties(file.content.data(), file.content.size());
        if (!found.readable) {
            results.push_back(LeftAlone(path, Reason::NotXmp, QString::fromStdString(found.error)));
            continue;
        }
        quill::xmp::Changes changes;
        changes.orientation = quill::OrientationNumber(SidecarOrientation(found, code, after.orientation));
        changes.width = uint32_t(std::max(after.width, 0));
        changes.height = uint32_t(std::max(after.height, 0));
        bool changed = false;
        const quill::Bytes text =
            quill::xmp::Rewrite(file.content.data(), file.content.size(), found, changes, changed);
        if (changed) {
            const quill::FileResult written = quill::SafeReplaceSameFile(
                NativePath(path), text, file.identity, keepTimes ? &file.times : nullptr);
            result.status = written ? Status::Updated : Status::Failed;
            if (!written) {
                result.reason = Reason::NotWritten;
                result.detail = QString::fromStdString(written.error);
            }
        }
        results.push_back(result);
    }
    return results;
}
