// Message boxes arrive with the main window; until then, no questions.
#include "user_dialogs_gui.h"

std::shared_ptr<TUserDialogs> MakeWindowDialogs() { return MakeUnattendedDialogs(); }
