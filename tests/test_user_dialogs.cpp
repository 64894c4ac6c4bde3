// The layer that answers questions where the person is: messages shown in
// boxes reach stderr too, questions only the boxes.

#include <gtest/gtest.h>

#include "recording_dialogs.h"
#include "user_dialogs.h"

TEST(EchoedDialogs, MessagesReachStderrAsWellAndQuestionsOnlyTheBoxes) {
    auto boxes = std::make_shared<quilltest::RecordingDialogs>();
    boxes->AnswerAlways(DialogResult::No);
    const std::shared_ptr<Dialogs> echoed = MakeEchoedDialogs(boxes);

    testing::internal::CaptureStderr();
    echoed->Show(DialogRequest::Notice("Cannot open \"a.jpg\".", DialogIcon::Error), nullptr);
    echoed->Ask(DialogRequest::Notice("Done: 3 photos turned.", DialogIcon::Information), nullptr);
    const DialogAnswer answer =
        echoed->Ask(DialogRequest::Question("Turn it anyway?", DialogButtons::YesNo, DialogResult::Yes,
                                            DialogResult::No, DialogIcon::Question),
                    nullptr);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "Cannot open \"a.jpg\".\nDone: 3 photos turned.\n");
    EXPECT_EQ(answer.result, DialogResult::No);
    ASSERT_EQ(boxes->Requests().size(), 3u);
    EXPECT_EQ(boxes->Asked().back().text, "Turn it anyway?");
}
