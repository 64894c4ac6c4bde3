#pragma once
// What the desktop keeps about a file elsewhere.

#include <QString>

// File managers cache thumbnails by file address and modification time
// (~/.cache/thumbnails/*/<md5 of the file URI>.png). A transform keeps the
// modification time, so the cached picture would stay: forget it.
void ForgetCachedThumbnails(const QString& filePath);
