// The Recycle Bin, through the shell: a file deleted with undo allowed goes
// there, and the person brings it back from the Recycle Bin's folder in
// Explorer. The shell names no place of the file in the bin, so the program
// cannot bring it back itself.

#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <QDir>

#include "trash.h"

QString HomeTrashFolder() { return QString(); }

bool MoveToTrash(const QString& path, QString* error, QString* pathInTrash) {
    // SHFileOperationW takes a list that ends with two null characters.
    std::wstring from =
        QDir::toNativeSeparators(QDir::cleanPath(QDir().absoluteFilePath(path))).toStdWString();
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int result = ::SHFileOperationW(&operation);
    if (result != 0 || operation.fAnyOperationsAborted) {
        if (error)
            *error = QStringLiteral("cannot move %1 to the Recycle Bin (error %2)").arg(path).arg(result);
        return false;
    }
    if (pathInTrash) pathInTrash->clear();
    return true;
}

bool RestoreFromTrash(const QString&, const QString& original, QString* error) {
    if (error) *error = QStringLiteral("%1 is in the Recycle Bin; restore it from there").arg(original);
    return false;
}
