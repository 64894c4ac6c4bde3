#pragma once
// The console of a windowed program. quill.exe is built for the windows
// subsystem, so that the window and the runs from Explorer's context menu
// open no console of their own; started from a console, it writes its output
// and its errors there.

namespace quill::win {

// Points stdout and stderr, where the parent gave none, at the console of
// the process that started this one, if it has one. Standard input stays
// with the parent: the console's shell reads it, so questions are asked in
// message boxes.
void AttachParentConsole();

// An error met before the window or its dialogs could start (its module
// missing or damaged), in a message box: a program started from the Start
// menu has no console to write it to.
void ShowStartError(const char* utf8Text);

}  // namespace quill::win
