#pragma once
// Moving files to the desktop trash (the freedesktop.org trash on Linux), so
// that the person can restore them from the file manager.

#include <QString>

// The trash folder of the person's home: $XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash.
QString HomeTrashFolder();

// Moves `path` to the trash. On failure the file stays where it was and
// `error` (when given) says why; returns whether the file is in the trash.
// `pathInTrash`, when given, receives the file's place in the trash.
bool MoveToTrash(const QString& path, QString* error, QString* pathInTrash = nullptr);

// Brings a file that MoveToTrash put at `pathInTrash` back to `original`,
// never replacing a file there, and removes its trash information.
bool RestoreFromTrash(const QString& pathInTrash, const QString& original, QString* error);
