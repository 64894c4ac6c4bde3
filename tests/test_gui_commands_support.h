#pragma once
// Helpers of the command tests: a window whose questions are recorded and
// answered from a script, with cell clicks.

#include <QDesktopServices>
#include <QUrl>
#include <memory>

#include "recording_dialogs.h"
#include "test_gui_support.h"

namespace gui {

class CommandFixture : public FormFixture {
protected:
    void SetUp() override {
        dialogs = std::make_shared<quilltest::RecordingDialogs>();
        SetUserDialogs(dialogs);
        FormFixture::SetUp();
        form->DrawGrid->setColCount(5);
        form->RebuildGrid();
    }
    void TearDown() override {
        FormFixture::TearDown();
        SetUserDialogs(MakeUnattendedDialogs());
    }

    void Click(int col, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(form->DrawGrid->viewport(), Qt::LeftButton, mods, Centre(col, row));
    }

    std::shared_ptr<quilltest::RecordingDialogs> dialogs;
    quilltest::TempDir dir;
};

}  // namespace gui
