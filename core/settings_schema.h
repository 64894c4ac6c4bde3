#pragma once
// Every setting the program stores, declared once: group and name in the
// settings file, type, default and, where there is one, range. Everything
// reads and writes them through these keys (SettingsStore, settings.h).

#include "settings.h"

namespace quill::settings {

inline constexpr const char* kMain = "Main";
inline constexpr const char* kConfirmations = "Confirmations";

// ---- read by the command line and the window

// The full path of the language file; empty for English.
inline constexpr StringSetting kLanguage{kMain, "Language", ""};
inline constexpr BoolSetting kKeepTimestamp{kMain, "KeepTimestamp", true};
// Copy img.jpg to img_BACKUP.jpg before the first change.
inline constexpr BoolSetting kMakeBackup{kMain, "MakeBackup", false};
inline constexpr BoolSetting kDisplayCropWarning{kMain, "DisplayCropWarning", true};
// "Do not show this message again" ticked in the automatic rotation's question.
inline constexpr BoolSetting kAutoRotateConfirmed{kConfirmations, "QuillonAutoRotateConfirmation", false};

// ---- the window's folder loads (the command line takes --exclude and
// --skip-hidden instead); see TJpegSearchOptions in file_search.h

// Shell patterns of the files and folders that folder loads leave out.
inline constexpr StringListSetting kExcludePatterns{kMain, "ExcludePatterns"};
// Leave out files and folders whose names begin with a dot.
inline constexpr BoolSetting kSkipHidden{kMain, "SkipHidden", false};

// ---- the window's

inline constexpr BoolSetting kRebuildWhenResized{kMain, "RebuildWhenResized", true};
inline constexpr BoolSetting kEnlargeSmall{kMain, "EnlargeSmall", true};
inline constexpr BoolSetting kConfirmDelete{kMain, "ConfirmDelete", true};
inline constexpr BoolSetting kConfirmAutoRotate{kMain, "ConfirmAutoRotate", true};
inline constexpr BoolSetting kLookInSubfolders{kMain, "LookInSubfolders", false};
inline constexpr BoolSetting kHighQuality{kMain, "HighQuality", true};
// Thumbnails per row: what the dialog allows; a stored number outside it gives 3.
inline constexpr IntegerSetting kThumbsInRow{kMain, "ThumbsInRow", 5, 1, 20, 3};
// The folder shown last, for "recent folder" and -openlastfolder.
inline constexpr StringSetting kLastFolder{kMain, "LastFolder", ""};
inline constexpr BoolSetting kShowTree{kMain, "ShowTree", false};
inline constexpr IntegerSetting kTreeWidth{kMain, "TreeWidth", 150};
// The size limit of the thumbnail cache in MiB; read only, not written back.
inline constexpr IntegerSetting kThumbnailCacheLimitMB{kMain, "ThumbnailCacheLimitMB", 1024, 16, 1 << 20,
                                                       1024};
// The size limit of the undo history's kept photo versions in MiB; read only.
inline constexpr IntegerSetting kUndoHistoryLimitMB{kMain, "UndoHistoryLimitMB", 2048, 16, 1 << 20, 2048};

// The window's bounds when not maximised: the size by default its minimum,
// the place by default centred on the primary screen.
inline constexpr BoolSetting kWinMax{kMain, "WinMax", false};
inline constexpr IntegerSetting kWinWidth{kMain, "WinWidth", 800};
inline constexpr IntegerSetting kWinHeight{kMain, "WinHeight", 600};
inline constexpr IntegerSettingDefaultedByReader kWinTop{kMain, "WinTop"};
inline constexpr IntegerSettingDefaultedByReader kWinLeft{kMain, "WinLeft"};

// Colours as 0x00BBGGRR; by default those of the style chosen at start
// (light or dark).
inline constexpr IntegerSettingDefaultedByReader kBackColor{kMain, "BackColor"};
inline constexpr IntegerSettingDefaultedByReader kForeColor{kMain, "ForeColor"};

// The favourite folders, in the order of the menu; a number may be missing.
inline constexpr int kFavouriteCount = 10;
inline constexpr StringSetting kFavourites[kFavouriteCount] = {
    {kMain, "MRU0"}, {kMain, "MRU1"}, {kMain, "MRU2"}, {kMain, "MRU3"}, {kMain, "MRU4"},
    {kMain, "MRU5"}, {kMain, "MRU6"}, {kMain, "MRU7"}, {kMain, "MRU8"}, {kMain, "MRU9"},
};

}  // namespace quill::settings
