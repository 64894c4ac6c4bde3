#pragma once
// Where the program's own parts lie, found from the program's place, so that
// a build tree and an install under any prefix (or staged with DESTDIR and
// moved) work alike.

#include <QString>
#include <QStringList>

namespace quill {

// The folder of the running program.
QString ProgramFolder();

// Where a module of the program (the window module, the thumbnail module)
// may be, in the order to try: beside the program (the build tree), then the
// private library folder of an install.
QStringList ModuleCandidates(const QString& fileName);

// The folders that may hold language files ("*.lng"), in order: "lang"
// beside the program (the build tree), the install's own data folder, then
// "quillon/lang" in the user's and the system's XDG data folders.
QStringList LanguageFolders();

// The documentation's front page (README.md with its screenshots), the first
// that exists of: "doc" beside the program (the build tree), the install's
// own documentation folder, then "doc/quillon" in the XDG data folders;
// empty when there is none.
QString DocumentationFile();

}  // namespace quill
