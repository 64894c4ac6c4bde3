#pragma once
// Helpers of the command tests: a question layer that records every
// question and answers from a script, and a loaded window with cell clicks.

#include <QDesktopServices>
#include <QUrl>

#include <deque>
#include <mutex>

#include "test_gui_support.h"
#include "user_dialogs.h"

namespace gui {

class RecordingDialogs : public TUserDialogs {
public:
    TDialogAnswer Ask(const TDialogRequest& request, QObject*) override {
        const std::lock_guard<std::mutex> lock(lock_);
        requests.push_back(request);
        if (answers.empty()) return {request.unattendedResult, false};
        const TDialogResult answer = answers.front();
        answers.pop_front();
        return {answer, false};
    }
    void Show(const TDialogRequest& request, QObject* owner) override { Ask(request, owner); }

    std::vector<TDialogRequest> Requests() {
        const std::lock_guard<std::mutex> lock(lock_);
        return requests;
    }
    void Answer(TDialogResult result) {
        const std::lock_guard<std::mutex> lock(lock_);
        answers.push_back(result);
    }

private:
    std::mutex lock_;
    std::vector<TDialogRequest> requests;
    std::deque<TDialogResult> answers;
};

class CommandFixture : public FormFixture {
protected:
    void SetUp() override {
        dialogs = std::make_shared<RecordingDialogs>();
        SetUserDialogs(dialogs);
        FormFixture::SetUp();
        form->DrawGrid->setColCount(5);
        form->RebuildGrid();
    }
    void TearDown() override {
        FormFixture::TearDown();
        SetUserDialogs(MakeUnattendedDialogs());
    }

    QPoint Centre(int col, int row) const {
        const QRect cell = form->DrawGrid->CellRect(col, row);
        const double dpr = form->DrawGrid->DevicePixelRatio();
        return QPoint(int(cell.center().x() / dpr), int(cell.center().y() / dpr));
    }
    void Click(int col, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(form->DrawGrid->viewport(), Qt::LeftButton, mods, Centre(col, row));
    }

    std::shared_ptr<RecordingDialogs> dialogs;
    qt::TempDir dir;
};

}  // namespace gui
