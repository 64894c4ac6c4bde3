#pragma once
// What the desktop keeps about a file elsewhere.

#include <QByteArray>
#include <QString>

// The file's URI as GLib writes it (g_filename_to_uri), and so as the file
// managers name it: the path made absolute, not resolved; its bytes escaped.
QByteArray DesktopFileUri(const QString& filePath);

// File managers cache thumbnails by file address and modification time
// (~/.cache/thumbnails/*/<md5 of the file URI>.png). A transform keeps the
// modification time, so the cached picture would stay: forget it.
void ForgetCachedThumbnails(const QString& filePath);
