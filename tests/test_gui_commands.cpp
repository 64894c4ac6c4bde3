// The image commands of the main window on the real widgets: the enable
// rules, the transform worker (batch, failure, cancel, close), automatic
// rotation, view, delete to the trash, rename and the EXIF dialog.
#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <future>
#include <set>

#include "Lang.h"
#include "app_wait.h"
#include "arguments.h"
#include "auto_rotate_preview.h"
#include "common.h"
#include "exif_display.h"
#include "gui_support.h"
#include "settings.h"
#include "test_gui_commands_support.h"
#include "transform_worker.h"
#include "user_dialogs_gui.h"

namespace {

using gui::Q;

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// What jpegtran makes of a file: the pixels a lossless transform must give.
quilltest::Pixels Jpegtran(const std::string& file, const std::vector<std::string>& how) {
    std::vector<std::string> argv{"jpegtran"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.push_back(file);
    const quilltest::RunResult r = quilltest::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return quilltest::Decode(quilltest::Bytes(r.out.begin(), r.out.end()));
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().u8string());
    return names;
}

class CommandTest : public gui::CommandFixture {
protected:
    // Writes the photos and loads their folder; cell i shows names[i].
    void LoadPhotos(const std::vector<std::string>& names, int width = 64, int height = 48,
                    int orientation = 0) {
        unsigned seed = 1;
        for (const std::string& name : names) {
            quilltest::WriteBytes(dir.file(name), gui::Photo(width, height, orientation, seed++));
            originals[name] = quilltest::ReadBytes(dir.file(name));
        }
        ASSERT_TRUE(Load(dir.path()));
    }

    // Runs an action and waits for the end of its transform batch; returns
    // how many files the batch took in (-1: no batch started).
    int RunBatch(const std::function<void()>& start, int timeoutMs = 30000) {
        QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
        QPointer<TAsyncProgressWindowRotate> worker;
        int done = -1;
        const QMetaObject::Connection c =
            QObject::connect(form.get(), &TFormQuill::TransformFinished, form.get(),
                             [&] { done = worker ? worker->Done() : -1; });
        start();
        if (!form->Commands().Batches().empty()) worker = form->Commands().Batches().front();
        if (worker && finished.count() == 0) {
            EXPECT_TRUE(finished.wait(timeoutMs));
        }
        QObject::disconnect(c);
        WaitActive();
        return done;
    }

    bool Unchanged(const std::string& name) {
        return quilltest::ReadBytes(dir.file(name)) == originals[name];
    }
    bool Turned(const std::string& name) {
        const quilltest::Pixels now = quilltest::Decode(quilltest::ReadBytes(dir.file(name)));
        const quilltest::Pixels before = quilltest::Decode(originals[name]);
        return now.width == before.height && now.height == before.width;
    }
    const TGPBitmapEx* Thumb(int index) { return form->Images().At(size_t(index)).Thumbnail.get(); }

    std::map<std::string, quilltest::Bytes> originals;
};

TEST_F(CommandTest, EnableRulesFollowTheSelection) {
    LoadPhotos({"a.jpg", "b.jpg", "c.jpg"});
    const std::vector<QAction*> imageActions{
        form->ActionOpen,    form->ActionRotateLeft, form->ActionRotateRight, form->ActionRotate180,
        form->ActionFlipHor, form->ActionFlipVer,    form->ActionDelete,      form->ActionViewer};
    struct Case {
        std::vector<QPoint> clicks;  // the first plain, the others with Ctrl
        bool image, single;
    };
    const Case cases[] = {
        {{{0, 0}}, true, true},
        {{{0, 0}, {2, 0}}, true, false},
        {{{4, 0}}, false, false},          // a cell without a photo
        {{{4, 0}, {1, 0}}, false, false},  // the first selected cell decides
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.clicks.size(); ++i)
            Click(c.clicks[i].x(), c.clicks[i].y(), i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        form->UpdateActions();
        for (QAction* action : imageActions)
            EXPECT_EQ(action->isEnabled(), c.image) << action->objectName().toStdString();
        EXPECT_EQ(form->ActionRename->isEnabled(), c.image && c.single);
        EXPECT_EQ(form->ActionDisplayExif->isEnabled(), c.image && c.single);
        EXPECT_TRUE(form->ActionShowTree->isEnabled());
    }
}

TEST_F(CommandTest, RotateLeftTurnsTheSelectedPhotosAndTheirThumbnails) {
    LoadPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    Click(0, 0);
    Click(2, 0, Qt::ControlModifier);
    Click(3, 0, Qt::ControlModifier);
    Click(4, 1, Qt::ControlModifier);  // no photo there: left out
    int maximum = -1;
    const int done = RunBatch([&] {
        form->ActionRotateLeft->trigger();
        ASSERT_EQ(form->Commands().Batches().size(), 1u);
        TAsyncProgressWindowRotate* worker = form->Commands().Batches().front();
        EXPECT_EQ(worker->Lines().size(), 3);
        EXPECT_TRUE(worker->Command().Code() == TTransformCode::RotateLeft);
        maximum = worker->ProgressWindow()->Form()->ProgressBar->maximum();
    });
    EXPECT_EQ(maximum, 3);
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(dialogs->Requests().empty());
    for (const char* name : {"a.jpg", "c.jpg", "d.jpg"}) {
        std::string copy = dir.file(std::string("orig-") + name);
        quilltest::WriteBytes(copy, originals[name]);
        EXPECT_EQ(quilltest::Decode(quilltest::ReadBytes(dir.file(name))), Jpegtran(copy, {"-rotate", "270"}))
            << name;
        std::filesystem::remove(copy);
    }
    for (const char* name : {"b.jpg", "e.jpg", "f.jpg"}) EXPECT_TRUE(Unchanged(name)) << name;
    // The thumbnails show the new pixels.
    for (int index : {0, 2, 3}) {
        const TGPBitmapEx* thumb = Thumb(index);
        ASSERT_NE(thumb, nullptr);
        const std::unique_ptr<TGPBitmapEx> fresh =
            form->CreateThumbnail(form->Images().At(size_t(index)).Path);
        EXPECT_GT(thumb->GetHeight(), thumb->GetWidth());
        EXPECT_LT(quilltest::MeanDifference(thumb->Image(), fresh->Image()), 8.0);
    }
    EXPECT_GT(Thumb(1)->GetWidth(), Thumb(1)->GetHeight());
}

TEST_F(CommandTest, OneFailingFileIsReportedWithItsCauseAndTheOthersTurn) {
    LoadPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    // Broken after the load: the transform cannot read it.
    quilltest::WriteBytes(dir.file("c.jpg"),
                          quilltest::Bytes(originals["c.jpg"].begin(), originals["c.jpg"].begin() + 200));
    const quilltest::Bytes broken = quilltest::ReadBytes(dir.file("c.jpg"));
    Click(0, 0);
    for (int c = 1; c < 5; ++c) Click(c, 0, Qt::ControlModifier);
    const int done = RunBatch([&] { form->ActionRotateRight->trigger(); });
    EXPECT_EQ(done, 4);
    for (const char* name : {"a.jpg", "b.jpg", "d.jpg", "e.jpg"}) EXPECT_TRUE(Turned(name)) << name;
    EXPECT_EQ(quilltest::ReadBytes(dir.file("c.jpg")), broken);
    const std::vector<DialogRequest> shown = dialogs->Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, DialogIcon::Error);
    EXPECT_TRUE(shown[0].caption.isEmpty());
    const QStringList lines = shown[0].text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << "the file, then its cause";
    EXPECT_TRUE(lines[0].contains("c.jpg")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith('(')) << lines[1].toStdString();
    EXPECT_EQ(FolderNames(dir.path()).size(), 5u);  // no temporary file left
}

// A thumbnail left as it was shows in the status bar; a sidecar left alone
// is said in the batch's message, as a warning: the photos are turned.
TEST_F(CommandTest, ThumbnailsLeftAsTheyWereAndSidecarsLeftAloneAreSaid) {
    quilltest::Bytes corrupt = quilltest::MakeJpeg({48, 32, quilltest::Sampling::S420, false, 85, 7});
    std::fill(corrupt.end() - 60, corrupt.end() - 2, uint8_t(0));
    quilltest::ExifFields exif;
    exif.thumbnail = corrupt;
    const quilltest::Bytes photo =
        quilltest::InsertAfterSoi(gui::Photo(64, 48), {quilltest::MakeExifSegment(exif)});
    for (const char* name : {"a.jpg", "b.jpg"}) quilltest::WriteBytes(dir.file(name), photo);
    const std::string sidecar = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    quilltest::WriteBytes(dir.file("a.xmp"), quilltest::Bytes(sidecar.begin(), sidecar.end()));
    ASSERT_EQ(::chmod(dir.file("a.xmp").c_str(), 0666), 0);
    ASSERT_TRUE(Load(dir.path()));
    Click(0, 0);
    RunBatch([&] { form->ActionRotateRight->trigger(); });
    EXPECT_EQ(form->StatusText(0), "a.jpg: thumbnail left as it was (it cannot be read)");
    std::vector<DialogRequest> shown = dialogs->Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, DialogIcon::Warning);
    EXPECT_EQ(shown[0].text, "a.jpg: sidecar a.xmp left alone (other users may write it)");

    Click(0, 0);
    Click(1, 0, Qt::ControlModifier);
    RunBatch([&] { form->ActionRotateRight->trigger(); });
    const QString status = form->StatusText(0);
    EXPECT_TRUE(status.startsWith("2 thumbnails were left as they were; the first: ") &&
                status.endsWith(".jpg: thumbnail left as it was (it cannot be read)"))
        << status.toStdString();
}

class BatchStopTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        std::vector<std::string> names;
        for (int i = 0; i < 24; ++i) names.push_back("p" + std::to_string(100 + i) + ".jpg");
        // Three rows of eight, all in view.
        form->DrawGrid->setColCount(8);
        form->RebuildGrid();
        LoadPhotos(names, 320, 240);
        this->names = names;
        QTest::mousePress(form->DrawGrid->viewport(), Qt::LeftButton, Qt::NoModifier, EmptyCorner(0, 0));
        QTest::mouseMove(form->DrawGrid->viewport(), Centre(7, 2));
        QTest::mouseRelease(form->DrawGrid->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(7, 2));
        ASSERT_EQ(form->SelectionCount(), 24);
    }

    // Every photo is either turned or untouched; returns how many turned.
    int CheckAllOrNothing() {
        int turned = 0;
        for (const std::string& name : names) {
            if (Turned(name))
                ++turned;
            else
                EXPECT_TRUE(Unchanged(name)) << name;
        }
        EXPECT_EQ(FolderNames(dir.path()).size(), names.size());
        return turned;
    }

    std::vector<std::string> names;
};

TEST_F(BatchStopTest, CancelStartsNoFurtherFile) {
    const int done = RunBatch([&] {
        form->ActionRotate180->trigger();
        TAsyncProgressWindowRotate* worker = form->Commands().Batches().front();
        QProgressBar* bar = worker->ProgressWindow()->Form()->ProgressBar;
        QPushButton* cancel = worker->ProgressWindow()->Form()->btnCancel;
        QObject::connect(bar, &QProgressBar::valueChanged, cancel, [cancel](int value) {
            if (value == 1 && cancel->isEnabled()) cancel->click();
        });
    });
    // The files in progress when the first one came in finish; no new one starts.
    int turned = 0;
    for (const std::string& name : names) {
        const bool same = Unchanged(name);
        if (!same) ++turned;
    }
    EXPECT_GE(done, 1);
    EXPECT_LT(done, 24);
    EXPECT_LE(done, 2 * int(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(turned, done);
    EXPECT_EQ(gui::VisibleProgressWindows(), 0);
}

// A command given during the batch goes with the window: the queued
// delete never runs.
TEST_F(BatchStopTest, ClosingTheWindowStopsTheBatchAndWaits) {
    form->ActionRotateRight->trigger();
    TAsyncProgressWindowRotate* worker = form->Commands().Batches().front();
    form->pmiDeleteConfirm->setChecked(false);
    form->ActionDelete->trigger();
    ASSERT_EQ(form->Commands().Queued(), 1u);
    bool closed = false;
    QObject::connect(worker->ProgressWindow()->Form()->ProgressBar, &QProgressBar::valueChanged, form.get(),
                     [&](int value) {
                         if (value == 1) QTimer::singleShot(0, form.get(), [&] { closed = form->close(); });
                     });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 30000));
    EXPECT_TRUE(form->Commands().Batches().empty());
    EXPECT_EQ(form->Commands().Queued(), 0u);
    const int turned = CheckAllOrNothing();
    EXPECT_GE(turned, 1);
    EXPECT_LT(turned, 24);
}

// A pool thread waits for the read-only question while the window closes:
// the close shows it, takes the answer and ends without a deadlock.
TEST_F(CommandTest, ClosingWhileAQuestionWaitsDoesNotDeadlock) {
    LoadPhotos({"a.jpg"});
    std::filesystem::permissions(dir.file("a.jpg"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // The window's question boxes, telling the test when a loop thread asks.
    const auto asking = std::make_shared<std::promise<void>>();
    const std::shared_ptr<Dialogs> boxes = MakeWindowDialogs();
    dialogs->AnswerWith([asking, boxes](const DialogRequest& request, QObject* owner) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) asking->set_value();
        return boxes->Ask(request, owner);
    });
    int answered = 0;
    std::function<void()> answer = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++answered;
            EXPECT_TRUE(box->text().contains("read-only"));
            box->button(QMessageBox::No)->click();
            return;
        }
        QTimer::singleShot(5, answer);
    };
    form->ActionRotateRight->trigger();
    // The question is on its way to this thread, which does not take it yet.
    ASSERT_EQ(asking->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QTimer::singleShot(5, answer);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(form->Commands().Batches().empty());
    EXPECT_TRUE(Unchanged("a.jpg"));
}

TEST_F(CommandTest, AutomaticRotationSkipsBackupCopies) {
    quilltest::WriteBytes(dir.file("plain.jpg"), gui::Photo(64, 48, 1, 3));
    LoadPhotos({"img.jpg", "img_BACKUP.jpg", "other_backup.JPG"}, 64, 48, 6);

    // Asked first, in the preview that carries the confirmation's text;
    // Cancel changes nothing.
    form->tbAuto->click();
    auto* preview = form->findChild<TAutoRotatePreview*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->windowTitle(), form->windowTitle());
    const QString asked = preview->findChild<QLabel*>()->text();
    EXPECT_TRUE(asked.startsWith(form->windowTitle() + " has detected 1 images")) << asked.toStdString();
    EXPECT_EQ(preview->Ticked(), QStringList{Q(dir.file("img.jpg"))});
    preview->reject();
    EXPECT_TRUE(dialogs->Requests().empty());
    EXPECT_TRUE(form->Commands().Batches().empty());
    EXPECT_TRUE(Unchanged("img.jpg"));

    // Without the confirmation the batch starts at once.
    form->pmiConfirmAutoRotation->setChecked(false);
    const int done = RunBatch([&] { form->tbAuto->click(); });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(dialogs->Requests().empty());
    EXPECT_TRUE(Turned("img.jpg"));
    EXPECT_EQ(GetImageOrientation(Q(dir.file("img.jpg"))), quill::Orientation::Normal);
    EXPECT_TRUE(Unchanged("img_BACKUP.jpg"));
    EXPECT_TRUE(Unchanged("other_backup.JPG"));

    // Nothing left to do: the information, wrapped at 50 characters.
    form->tbAuto->click();
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    const DialogRequest told = dialogs->Requests()[0];
    EXPECT_EQ(told.icon, DialogIcon::Information);
    EXPECT_EQ(told.wrapAt, 50);
    EXPECT_EQ(told.text,
              form->windowTitle() + " has not detected any images that can be transformed automatically.");
}

TEST_F(CommandTest, DeleteMovesPhotosToTheTrash) {
    LoadPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/";
    Click(0, 0);
    Click(5 % 5, 1, Qt::ControlModifier);  // f.jpg

    // Declined: nothing changes.
    dialogs->AnswerNext(DialogResult::No);
    form->ActionDelete->trigger();
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].text, "Move 2 photos to the trash?");
    EXPECT_EQ(form->Images().Count(), 6u);
    EXPECT_TRUE(QFileInfo::exists(Q(dir.file("a.jpg"))));

    // Confirmed: both go, the rows follow.
    dialogs->AnswerNext(DialogResult::Yes);
    form->ActionDelete->trigger();
    EXPECT_EQ(GridNames(), (QStringList{"b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(form->DrawGrid->RowCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(trash + "a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(trash + "f.jpg"));
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("a.jpg"))));

    // Without the confirmation: at once.
    form->pmiDeleteConfirm->setChecked(false);
    Click(1, 0);
    form->ActionDelete->trigger();
    EXPECT_EQ(dialogs->Requests().size(), 2u);
    EXPECT_EQ(GridNames(), (QStringList{"b.jpg", "d.jpg", "e.jpg"}));
    EXPECT_TRUE(QFileInfo::exists(trash + "c.jpg"));
}

// After a turn and a delete, the status bar shows the focused photo's size
// and the count as they are now; one photo is named in the question and
// counted in the singular.
TEST_F(CommandTest, StatusBarAndQuestionsFollowTheCommands) {
    LoadPhotos({"a.jpg", "b.jpg", "c.jpg"}, 64, 48);
    Click(0, 0);
    EXPECT_EQ(form->StatusText(0), "64 x 48");
    EXPECT_EQ(form->StatusText(1), "3 file(s)");
    RunBatch([&] { form->ActionRotateRight->trigger(); });
    EXPECT_EQ(form->StatusText(0), "48 x 64");

    Click(2, 0);
    dialogs->AnswerNext(DialogResult::Yes);
    form->ActionDelete->trigger();
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].text, "Move \"c.jpg\" to the trash?");
    EXPECT_EQ(GridNames(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(form->StatusText(1), "2 file(s)");
    // The focus moved onto the last photo, and the actions follow it.
    EXPECT_EQ(form->FileName, Q(dir.file("b.jpg")));
    EXPECT_EQ(form->StatusText(0), "64 x 48");
    EXPECT_TRUE(form->ActionDelete->isEnabled());

    form->pmiDeleteConfirm->setChecked(false);
    form->ActionDelete->trigger();
    EXPECT_EQ(form->StatusText(1), "1 file");
}

// Ctrl+R twice in quick succession turns the photo twice: the progress
// window leaves the keys to the main window, and a command given during
// the batch waits for it and runs after it, in order.
TEST_F(CommandTest, CommandsGivenDuringABatchRunAfterIt) {
    LoadPhotos({"a.jpg", "b.jpg"});
    Click(0, 0);
    QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
    QTest::keyClick(form->DrawGrid, Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(form->Commands().Batches().size(), 1u);
    EXPECT_EQ(QApplication::activeWindow(), form.get()) << "the progress window took the keyboard";
    QTest::keyClick(form->DrawGrid, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(form->Commands().Queued(), 1u);
    EXPECT_EQ(form->StatusText(0), "The command will run when the transformation in progress ends.");
    // A delete of another photo waits too, for the photo chosen now.
    form->pmiDeleteConfirm->setChecked(false);
    Click(1, 0);
    form->ActionDelete->trigger();
    EXPECT_EQ(form->Commands().Queued(), 2u);
    EXPECT_EQ(GridNames(), (QStringList{"a.jpg", "b.jpg"}));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->Commands().Queued() == 0 && form->Commands().Batches().empty(); }, 30000));
    EXPECT_EQ(finished.count(), 2);
    const std::string copy = dir.file("orig.jpg");
    quilltest::WriteBytes(copy, originals["a.jpg"]);
    EXPECT_EQ(quilltest::Decode(quilltest::ReadBytes(dir.file("a.jpg"))), Jpegtran(copy, {"-rotate", "180"}));
    std::filesystem::remove(copy);
    EXPECT_EQ(GridNames(), (QStringList{"a.jpg"}));
    EXPECT_EQ(form->StatusText(1), "1 file");
}

// The crop question of a batch offers "Apply to all": ticked, its answer
// holds for the rest of the batch; not ticked, each photo is asked.
TEST_F(CommandTest, CropQuestionAppliesToAllWhenTicked) {
    const std::vector<std::string> names{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    struct Case {
        DialogResult answer;
        bool all;
        size_t asked;
        bool turned;
    };
    const Case cases[] = {
        {DialogResult::Ok, true, 1, true},
        {DialogResult::Cancel, true, 1, false},
        {DialogResult::Ok, false, 4, true},
    };
    // 36 x 20: not a whole number of blocks, so a turn trims the edges.
    LoadPhotos(names, 36, 20);
    form->pmiDisplayCrop->setChecked(true);
    Click(0, 0);
    for (int c = 1; c < 4; ++c) Click(c, 0, Qt::ControlModifier);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "all " << c.all << " answer " << int(c.answer));
        for (const std::string& name : names) quilltest::WriteBytes(dir.file(name), originals[name]);
        const size_t before = dialogs->Requests().size();
        dialogs->AnswerAlways(c.answer, c.all);
        RunBatch([&] { form->ActionRotate180->trigger(); });
        const std::vector<DialogRequest> asked = dialogs->Requests();
        ASSERT_EQ(asked.size() - before, c.asked);
        EXPECT_EQ(asked.back().suppressText, "Apply to all");
        for (const std::string& name : names) EXPECT_EQ(!Unchanged(name), c.turned) << name;
    }
}

TEST_F(CommandTest, ViewImageWithoutAViewerSaysWhy) {
    LoadPhotos({"a.jpg"});
    Click(0, 0);
    // No opener can be found.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    form->ActionOpen->trigger();
    qputenv("PATH", path);
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].icon, DialogIcon::Warning);
    EXPECT_TRUE(dialogs->Requests()[0].text.startsWith("No program to view photos"));
}

TEST_F(CommandTest, PhotoThatCannotBeTrashedStays) {
    LoadPhotos({"a.jpg", "b.jpg"});
    // A trash that is a file cannot take anything.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir(data + "/Trash").removeRecursively();
    quilltest::WriteBytes((data + "/Trash").toStdString(), {'x'});
    form->pmiDeleteConfirm->setChecked(false);
    Click(0, 0);
    form->ActionDelete->trigger();
    QFile::remove(data + "/Trash");
    EXPECT_EQ(GridNames(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(Unchanged("a.jpg"));
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(dialogs->Requests()[0].icon, DialogIcon::Error);
    EXPECT_TRUE(dialogs->Requests()[0].text.contains("a.jpg"));
}

// Answers the next input query with `text` (or cancels it); `prompt` gets
// its label and width.
void AnswerInputQuery(const QString& text, bool accept, QString* shown,
                      std::pair<QString, int>* prompt = nullptr) {
    QTimer::singleShot(0, [=] {
        auto* query = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!query) {
            AnswerInputQuery(text, accept, shown, prompt);
            return;
        }
        *shown = query->textValue();
        if (prompt) *prompt = {query->labelText(), query->width()};
        query->setTextValue(text);
        accept ? query->accept() : query->reject();
    });
}

TEST_F(CommandTest, RenameToAFreeName) {
    LoadPhotos({"img.jpg", "other.jpg"});
    Click(0, 0);
    QString shown;
    std::pair<QString, int> prompt;
    AnswerInputQuery("holiday", true, &shown, &prompt);
    form->ActionRename->trigger();
    EXPECT_EQ(shown, "img");
    // A prompt that names the photo, and room for a long name.
    EXPECT_EQ(prompt.first, "New name of \"img.jpg\":");
    EXPECT_GE(prompt.second, 400);
    EXPECT_TRUE(QFileInfo::exists(Q(dir.file("holiday.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("img.jpg"))));
    EXPECT_EQ(form->Images().At(0).Path, Q(dir.file("holiday.jpg")));
    EXPECT_EQ(form->FileName, Q(dir.file("holiday.jpg")));
    EXPECT_EQ(quilltest::ReadBytes(dir.file("holiday.jpg")), originals["img.jpg"]);
    EXPECT_TRUE(dialogs->Requests().empty());
}

// A name that is taken or cannot be used keeps the dialog open, says why and
// selects the name; the person then types another, or cancels.
TEST_F(CommandTest, RenameToATakenNameSaysSoAndWaitsForAnother) {
    LoadPhotos({"img.jpg", "other.jpg"});
    Click(0, 0);
    struct Case {
        QString typed;
        QString said;
    };
    const Case refused[] = {
        {"other", "\"other.jpg\" already exists."},
        {"../x", "\"../x.jpg\" cannot be a file name."},
        {"", "\".jpg\" cannot be a file name."},
    };
    QStringList said, selected;
    int attempts = 0;
    std::function<void()> answer = [&] {
        auto* query = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!query) {
            QTimer::singleShot(5, answer);
            return;
        }
        if (attempts > 0) {
            // Still open after the refused name, which is selected.
            const QStringList lines = query->labelText().split('\n');
            said.append(lines.value(1));
            auto* edit = query->findChild<QLineEdit*>();
            selected.append(edit ? edit->selectedText() : QString());
        }
        if (attempts == int(std::size(refused))) {
            query->setTextValue("new");
            query->accept();
            return;
        }
        query->setTextValue(refused[attempts++].typed);
        query->accept();
        QTimer::singleShot(5, answer);
    };
    QTimer::singleShot(0, answer);
    form->ActionRename->trigger();
    ASSERT_EQ(said.size(), int(std::size(refused)));
    for (int i = 0; i < said.size(); ++i) {
        EXPECT_EQ(said[i], refused[i].said);
        EXPECT_EQ(selected[i], refused[i].typed);
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"new.jpg", "other.jpg"}));
    EXPECT_EQ(form->Images().At(0).Path, Q(dir.file("new.jpg")));
    EXPECT_EQ(quilltest::ReadBytes(dir.file("other.jpg")), originals["other.jpg"]);

    // In German; a cancel after the refusal changes nothing.
    form->Language->setLanguageFile(Q(quilltest::SourceDir() + "/lang/deutsch.lng"));
    QString told;
    std::function<void()> cancel = [&] {
        auto* query = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!query) {
            QTimer::singleShot(5, cancel);
            return;
        }
        if (!told.isEmpty() || query->labelText().contains('\n')) {
            told = query->labelText().section('\n', 1);
            query->reject();
            return;
        }
        query->setTextValue("other");
        query->accept();
        QTimer::singleShot(5, cancel);
    };
    QTimer::singleShot(0, cancel);
    form->ActionRename->trigger();
    EXPECT_EQ(told, QString::fromUtf8("„other.jpg“ existiert bereits."));
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"new.jpg", "other.jpg"}));
    EXPECT_TRUE(dialogs->Requests().empty());
}

TEST_F(CommandTest, ViewImageAndShowExifOnVanishedOrFixedPhotos) {
    LoadPhotos({"a.jpg", "b.jpg"}, 64, 48, 6);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    Click(1, 0);
    form->ActionOpen->trigger();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0].toLocalFile(), Q(dir.file("b.jpg")));

    // The EXIF dialog resets the orientation: the thumbnail is built anew.
    ASSERT_EQ(Thumb(1)->Orientation, quill::Orientation::RotateRight);
    QTimer::singleShot(0, [] {
        std::function<void()> fix = [&fix] {
            auto* dialog = qobject_cast<TFormExif*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(10, fix);
                return;
            }
            dialog->btnFixExifClick();
            dialog->accept();
        };
        fix();
    });
    form->ActionDisplayExif->trigger();
    EXPECT_EQ(GetImageOrientation(Q(dir.file("b.jpg"))), quill::Orientation::Normal);
    EXPECT_EQ(Thumb(1)->Orientation, quill::Orientation::Normal);
    EXPECT_EQ(Thumb(0)->Orientation, quill::Orientation::RotateRight);

    // Gone meanwhile: the warning names the file.
    std::filesystem::remove(dir.file("b.jpg"));
    form->ActionOpen->trigger();
    form->ActionDisplayExif->trigger();
    const std::vector<DialogRequest> shown = dialogs->Requests();
    ASSERT_EQ(shown.size(), 2u);
    for (const DialogRequest& request : shown) {
        EXPECT_EQ(request.icon, DialogIcon::Warning);
        EXPECT_EQ(request.text, "Cannot open \"b.jpg\". The file or folder has been moved or deleted.");
    }
}

// The whole program path on a real X server: the window opens the stored
// last folder by itself, Ctrl+R turns the chosen photo and rebuilds its
// thumbnail. Runs itself under xvfb-run.
TEST(EndToEnd, CtrlRRotatesTheChosenPhotoUnderXvfb) {
    if (!qEnvironmentVariableIsEmpty("QUILL_E2E_INNER")) GTEST_SKIP() << "the inner run";
    if (!quilltest::HaveProgram("xvfb-run") || !quilltest::HaveProgram("jpegtran"))
        GTEST_SKIP() << "needs xvfb-run and jpegtran";
    gui::ExpectPassUnderXvfb("EndToEndInner.*");
}

TEST(EndToEndInner, CtrlRRotatesTheChosenPhoto) {
    if (qEnvironmentVariableIsEmpty("QUILL_E2E_INNER")) GTEST_SKIP() << "run by EndToEnd under xvfb-run";
    quilltest::TempDir dir;
    quilltest::WriteBytes(dir.file("photo.jpg"), gui::Photo(64, 48, 0, 7));
    quilltest::WriteBytes(dir.file("orig.jpg.keep"), quilltest::ReadBytes(dir.file("photo.jpg")));
    {
        SettingsStore store;
        store.WriteString("Main", "LastFolder", Q(dir.path()));
        ASSERT_TRUE(store.Flush());
    }
    SetProgramArguments({"quill", "-openlastfolder"});
    TFormQuill form;
    QSignalSpy loaded(&form, &TFormQuill::LoadFinished);
    form.show();
    ASSERT_TRUE(loaded.wait(20000));
    ASSERT_EQ(form.Images().Count(), 1u);
    const QImage before = form.Images().At(0).Thumbnail->Image();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }, 5000));
    form.DrawGrid->setFocus();
    QSignalSpy turned(&form, &TFormQuill::TransformFinished);
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(turned.count() > 0 || turned.wait(20000));
    EXPECT_EQ(quilltest::Decode(quilltest::ReadBytes(dir.file("photo.jpg"))),
              Jpegtran(dir.file("orig.jpg.keep"), {"-rotate", "90"}));
    const QImage after = form.Images().At(0).Thumbnail->Image();
    EXPECT_EQ(after.size(), before.size().transposed());
    EXPECT_LT(quilltest::MeanDifference(after, form.CreateThumbnail(Q(dir.file("photo.jpg")))->Image()), 8.0);
    SetProgramArguments({});
}

}  // namespace

#include "test_gui_commands.moc"
