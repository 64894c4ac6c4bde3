#pragma once
// Message boxes with the caption and buttons of the request. Questions from
// other threads are carried to the user-interface thread by the batch
// runner's questions (batch_runner.h), one at a time.

#include "user_dialogs.h"

std::shared_ptr<Dialogs> MakeWindowDialogs();
