// The window's settings between runs: defaults of a first start, values
// read back, what is written when, and files that cannot be used.
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>

#include "Lang.h"
#include "test_gui_opts_support.h"
#include "thumbnails.h"

namespace {

using opts::Q;
using opts::Store;
using opts::Stored;
using opts::StoredExists;

// Adds nothing to the stored-settings fixture; every test below works through its Store, Open,
// Close, Stored and LanguageItem helpers, writing values before a window opens and reading them
// back after it closes.
class SettingsTest : public opts::StoredFormTest {};

TEST_F(SettingsTest, FirstStartGivesTheDefaults) {
    // With nothing stored, the window starts at 800 x 600 with five thumbnails per row, the tree
    // hidden, high quality on and the shipped English file chosen.
    Open({ShippedLanguages()});
    EXPECT_EQ(form->DrawGrid->ColCount(), 5);
    EXPECT_EQ(form->size(), QSize(800, 600));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Centred on the whole primary screen rather than its available area: on a 1920 x 1080 screen
    // the expected place is (960 - 400, 540 - 300) = (560, 240).
    EXPECT_EQ(form->pos(), QPoint(screen.width() / 2 - 400, screen.height() / 2 - 300));
    EXPECT_FALSE(form->isMaximized());
    EXPECT_FALSE(form->ActionShowTree->isChecked());
    EXPECT_TRUE(form->FShellTree->isHidden());
    EXPECT_TRUE(form->pmiHiQuality->isChecked());
    EXPECT_FALSE(form->pmiLowQuality->isChecked());
    // Exactly these six options start checked; the object name printed with a failure tells which
    // one was not.
    for (QAction* on : {form->pmiKeepTimestamp, form->pmiEnlargeSmall, form->pmiConfirmAutoRotation,
                        form->pmiDeleteConfirm, form->pmiDisplayCrop, form->pmiRebuildWhenResized})
        EXPECT_TRUE(on->isChecked()) << on->objectName().toStdString();
    EXPECT_FALSE(form->pmiMakeBackup->isChecked());
    EXPECT_FALSE(form->cbSubFolders->isChecked());
    EXPECT_EQ(form->Language->LanguageFile(), Q(langDir.file("english.lng")));
    ASSERT_NE(LanguageItem("English"), nullptr);
    EXPECT_TRUE(LanguageItem("English")->isChecked());
    EXPECT_FALSE(LanguageItem("Deutsch")->isChecked());
    EXPECT_TRUE(form->Mru.isEmpty());
    // The favourites menu keeps one action even when the favourites list is empty.
    EXPECT_EQ(form->pmMru->actions().size(), 1);
    EXPECT_TRUE(Driver().Photos().Empty());
    EXPECT_TRUE(form->RecentFolder.isEmpty());
}

TEST_F(SettingsTest, ThumbsInRowOutsideOneToTwentyGivesThree) {
    // Values below 1 or above 20 give 3, the bounds 1 and 20 are kept as stored, and a value that
    // is not a number gives 5, the same as a first start.
    const std::pair<const char*, int> cases[] = {{"0", 3}, {"21", 3},  {"-1", 3},
                                                 {"1", 1}, {"20", 20}, {"x", 5}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        Store({{"ThumbsInRow", stored}});
        Open();
        EXPECT_EQ(form->DrawGrid->ColCount(), expected);
        // Drops the window so that the next case's Open builds a new one that reads that case's
        // stored value.
        form.reset();
    }
}

// A maximized window writes its stored normal bounds back unchanged, not the geometry it has while
// maximized.
TEST_F(SettingsTest, MaximizedWindowKeepsTheStoredBounds) {
    Store({{"WinMax", "1"}, {"WinWidth", "900"}, {"WinHeight", "650"}, {"WinTop", "7"}, {"WinLeft", "9"}});
    Open();
    // Maximizing goes through the window system, so the test waits up to two seconds for it
    // instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->isMaximized(); }, 2000));
    Close();
    EXPECT_EQ(Stored("WinMax"), "1");
    EXPECT_EQ(Stored("WinWidth"), "900");
    EXPECT_EQ(Stored("WinHeight"), "650");
    EXPECT_EQ(Stored("WinTop"), "7");
    EXPECT_EQ(Stored("WinLeft"), "9");
}

// A stored place on no screen (another screen layout, another scale) comes
// onto the screen that holds most of the window.
TEST_F(SettingsTest, StoredBoundsComeBackOnAScreenAndGrowToTheMinimum) {
    // The available geometry, not the full screen, is the area the window is kept inside.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The first place lies beyond the bottom right, the second beyond the left, the third beyond
    // the left and the bottom.
    for (const QPoint& stored : {QPoint(6000, 5000), QPoint(-3000, -40), QPoint(-100, 5000)}) {
        SCOPED_TRACE(::testing::Message() << stored.x() << ", " << stored.y());
        Store({{"WinWidth", "1000"},
               {"WinHeight", "100"},
               {"WinTop", QString::number(stored.y())},
               {"WinLeft", QString::number(stored.x())}});
        Open();
        // The stored width of 1000 is kept, while the stored height of 100 is raised to 600.
        EXPECT_EQ(form->size(), QSize(1000, 600));
        const QRect frame = form->frameGeometry();
        // As near to the stored place as the screen allows.
        const auto nearest = [](int want, int low, int high) { return std::max(low, std::min(want, high)); };
        // The + 1 is needed because QRect::right() is left + width - 1.
        EXPECT_EQ(frame.left(), nearest(stored.x(), screen.left(), screen.right() + 1 - frame.width()));
        EXPECT_EQ(frame.top(), nearest(stored.y(), screen.top(), screen.bottom() + 1 - frame.height()));
        form.reset();
    }
}

TEST_F(SettingsTest, ClosingWhileMinimisedWritesTheRestoredBounds) {
    Open();
    form->resize(1000, 700);
    form->move(30, 40);
    form->showMinimized();
    // The short wait lets the minimise take effect before the window closes.
    QTest::qWait(20);
    Close();
    EXPECT_EQ(Stored("WinMax"), "0");
    EXPECT_EQ(Stored("WinWidth"), "1000");
    EXPECT_EQ(Stored("WinHeight"), "700");
    EXPECT_EQ(Stored("WinTop"), "40");
    EXPECT_EQ(Stored("WinLeft"), "30");
}

// Only "Keep File Timestamp" writes at once, and then everything.
TEST_F(SettingsTest, EachClickOfKeepFileTimestampSavesEverything) {
    quilltest::TempDir folder;
    Open();
    form->CurrentFolder = Q(folder.path());
    form->AddCurrentFolderClick();
    form->resize(900, 650);
    form->pmiMakeBackup->trigger();
    // Changing Make Backup alone writes nothing to the settings file.
    EXPECT_FALSE(StoredExists("MakeBackup"));

    // Keep File Timestamp starts checked, so the first trigger stores "0", and the same write also
    // stores the backup option, the favourite and the new width.
    form->pmiKeepTimestamp->trigger();
    EXPECT_EQ(Stored("KeepTimestamp"), "0");
    EXPECT_EQ(Stored("MakeBackup"), "1");
    EXPECT_EQ(Stored("MRU0"), Q(folder.path()));
    EXPECT_EQ(Stored("WinWidth"), "900");

    form->pmiKeepTimestamp->trigger();
    EXPECT_EQ(Stored("KeepTimestamp"), "1");
}

// Everything changed in one run is there at the next.
TEST_F(SettingsTest, EveryOptionSurvivesARestart) {
    // Favourites are added as a, then b, and are read back newest first, as {b, a}.
    quilltest::TempDir a, b;
    const std::string languages = ShippedLanguages();
    Open({languages});
    LanguageItem("Deutsch")->trigger();
    // Each trigger toggles its item. Triggering Low Quality also unchecks High Quality, as the
    // checks after the restart show.
    for (QAction* item : {form->pmiRebuildWhenResized, form->pmiKeepTimestamp, form->pmiMakeBackup,
                          form->pmiEnlargeSmall, form->pmiConfirmAutoRotation, form->pmiDeleteConfirm,
                          form->pmiDisplayCrop, form->pmiLowQuality, form->ActionShowTree})
        item->trigger();
    form->cbSubFolders->setChecked(true);
    form->DrawGrid->setColCount(8);
    form->DrawGrid->setColor(QColor(10, 20, 30));
    form->SetForeColor(QColor(200, 100, 50));
    for (const quilltest::TempDir* dir : {&a, &b}) {
        form->CurrentFolder = Q(dir->path());
        form->AddCurrentFolderClick();
    }
    // The text typed in the path box becomes RecentFolder at the next start.
    form->edPath->setText(Q(a.path()));
    form->resize(1024, 700);
    form->move(11, 22);
    form->ShellSplitter->setSizes({220, 800});
    Close();

    Open({languages});
    EXPECT_EQ(form->Language->LanguageFile(), Q(langDir.file("deutsch.lng")));
    EXPECT_TRUE(LanguageItem("Deutsch")->isChecked());
    // The German file's caption proves that the language was applied, not merely chosen.
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bild anzeigen"));
    for (QAction* item :
         {form->pmiRebuildWhenResized, form->pmiKeepTimestamp, form->pmiEnlargeSmall,
          form->pmiConfirmAutoRotation, form->pmiDeleteConfirm, form->pmiDisplayCrop, form->pmiHiQuality})
        EXPECT_FALSE(item->isChecked()) << item->objectName().toStdString();
    EXPECT_TRUE(form->pmiMakeBackup->isChecked());
    EXPECT_TRUE(form->pmiLowQuality->isChecked());
    EXPECT_TRUE(form->ActionShowTree->isChecked());
    EXPECT_FALSE(form->FShellTree->isHidden());
    // Only the tree's pane width is checked. The second pane takes whatever room is left.
    EXPECT_EQ(form->ShellSplitter->sizes().value(0), 220);
    EXPECT_TRUE(form->cbSubFolders->isChecked());
    EXPECT_EQ(form->DrawGrid->ColCount(), 8);
    EXPECT_EQ(form->DrawGrid->Color(), QColor(10, 20, 30));
    EXPECT_EQ(form->ForeColor(), QColor(200, 100, 50));
    EXPECT_EQ(form->Mru, QStringList({Q(b.path()), Q(a.path())}));
    EXPECT_EQ(form->pmMru->actions().size(), 5);  // and "Organize Favorites..."
    EXPECT_EQ(form->RecentFolder, Q(a.path()));
    EXPECT_EQ(form->size(), QSize(1024, 700));
    EXPECT_EQ(form->pos(), QPoint(11, 22));
}

TEST_F(SettingsTest, LastFolderIsWrittenOnlyForAnExistingFolder) {
    quilltest::TempDir folder;
    Store({{"LastFolder", Q(folder.path())}});
    Open();
    // The path box is given a folder that does not exist, so closing keeps the LastFolder that was
    // stored before.
    form->edPath->setText(QStringLiteral("/no/such/folder"));
    Close();
    EXPECT_EQ(Stored("LastFolder"), Q(folder.path()));
}

// Favourites beyond the list's length stay stored; a gap ends nothing.
TEST_F(SettingsTest, FavouritesAreReadInOrderAndHigherNumbersStay) {
    quilltest::TempDir a, b;
    // Stored indices 0, 2 and 9 are read in that order into list positions 0, 1 and 2.
    Store({{"MRU0", Q(a.path())}, {"MRU2", Q(b.path())}, {"MRU9", "/nine"}});
    Open();
    EXPECT_EQ(form->Mru, QStringList({Q(a.path()), Q(b.path()), "/nine"}));
    Close();
    EXPECT_EQ(Stored("MRU0"), Q(a.path()));
    // On close the list is written again from MRU0 without gaps, while MRU9 lies beyond the three
    // written keys and is left as it was.
    EXPECT_EQ(Stored("MRU1"), Q(b.path()));
    EXPECT_EQ(Stored("MRU2"), "/nine");
    EXPECT_EQ(Stored("MRU9"), "/nine");
}

TEST_F(SettingsTest, AMissingLanguageFileFallsBackToEnglish) {
    // A stored language file that cannot be found gives the shipped English file.
    Store({{"Language", "/no/such/klingon.lng"}});
    Open({ShippedLanguages()});
    EXPECT_TRUE(LanguageItem("English")->isChecked());
    EXPECT_EQ(form->Language->LanguageFile(), Q(langDir.file("english.lng")));
}

// A settings file that cannot be read or written gives the defaults and
// never a crash.
TEST_F(SettingsTest, UnusableSettingsFileGivesTheDefaults) {
    const QString path = SettingsStore::FilePath();
    // Creates the settings folder so the bytes below can be written where the settings file is
    // read.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile garbage(path);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // Raw bytes that do not form a usable settings file.
        static const char kGarbage[] = "\xff\xfe[Main\n=\x00\x01ThumbsInRow=\"9\n\\";
        garbage.write(kGarbage, sizeof(kGarbage) - 1);  // the NUL inside counts, the last does not
    }
    Open();
    // Only the range is required, because the value taken from an unreadable file is not fixed.
    EXPECT_GE(form->DrawGrid->ColCount(), 1);
    EXPECT_LE(form->DrawGrid->ColCount(), 20);
    form->DrawGrid->setColCount(7);
    Close();
    // What this run chose replaces what could not be read.
    Open();
    // The value 7 written by the previous close replaced the unreadable content.
    EXPECT_EQ(form->DrawGrid->ColCount(), 7);
    form.reset();

    // The settings folder taken by a file: nothing can be written.
    const QString folder = QFileInfo(path).absolutePath();
    // A plain file put where the settings folder belongs means neither the folder nor the file
    // inside it can be created.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Open();
    // Nothing can be read there, so the default of five per row applies.
    EXPECT_EQ(form->DrawGrid->ColCount(), 5);
    Close();
    // Closing left the blocking file as a file.
    EXPECT_TRUE(QFileInfo(folder).isFile());
    // Removed so that later tests can write their settings again.
    QFile::remove(folder);
}

}  // namespace

// ---------------------------------------------------------------- end to end
// Run by e2e_settings.sh under a real X server, in two processes sharing one
// folder (QUILL_E2E_DIR with "config" and "lang"): the first changes the
// options through the window's menus and dialogs and closes it, the second
// starts anew and finds everything as left. Skipped in other runs.
namespace {

class EndToEnd : public opts::StoredFormTest {
protected:
    void SetUp() override {
        const QString dir = qEnvironmentVariable("QUILL_E2E_DIR");
        // Each subclass names its phase, so a process runs only the test of the phase it was
        // started for.
        if (dir.isEmpty() || qEnvironmentVariable("QUILL_E2E_PHASE") != Phase())
            GTEST_SKIP() << "run by e2e_settings.sh";
        root = dir;
        // Set before the window opens, so both processes use the settings under the shared
        // folder's config.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + "/config"));
        // Dialogs are recorded rather than shown to the user.
        dialogs = opts::MakeRecordingDialogs();
        SetUserDialogs(dialogs);
        // The language files come from the shared folder's lang.
        Open({(root + "/lang").toStdString()});
        form->activateWindow();
    }
    virtual QString Phase() const = 0;
    QString root;
};

class EndToEndChange : public EndToEnd {
    QString Phase() const override { return QStringLiteral("change"); }
};
class EndToEndVerify : public EndToEnd {
    QString Phase() const override { return QStringLiteral("verify"); }
};

// The change phase chooses these colours and the verify phase expects them, so both processes rely
// on the same constants.
const QColor kBack(12, 34, 56), kFore(250, 240, 10);

// The handler must be set before the trigger, because the colour dialog is modal and the trigger
// call does not return until the dialog closes. The handler sets the colour and accepts the
// dialog.
void ChooseColour(QAction* item, const QColor& colour) {
    opts::WhenModal([colour](QWidget* widget) {
        auto* dialog = qobject_cast<QColorDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(colour);
        dialog->accept();
    });
    item->trigger();
}

TEST_F(EndToEndChange, OptionsAndLanguageThenClose) {
    ASSERT_TRUE(LanguageItem("English")->isChecked());
    LanguageItem("Deutsch")->trigger();
    for (QAction* item : {form->pmiMakeBackup, form->pmiEnlargeSmall, form->pmiDeleteConfirm,
                          form->pmiLowQuality, form->ActionShowTree})
        item->trigger();
    form->cbSubFolders->click();
    // Answers the thumbs-in-row dialog with 9 before the menu item below opens it.
    opts::WhenModal([](QWidget* widget) {
        auto* dialog = qobject_cast<TThumbForm*>(widget);
        ASSERT_NE(dialog, nullptr);
        dialog->leQty->selectAll();
        QTest::keyClicks(dialog->leQty, QStringLiteral("9"));
        dialog->btnOk->click();
    });
    form->pmiThumbsInRow->trigger();
    ChooseColour(form->pmiBackColor, kBack);
    ChooseColour(form->pmiForeColor, kFore);

    const QString photos = root + "/photos";
    form->edPath->setFocus();
    form->edPath->clear();
    QTest::keyClicks(form->edPath, photos);
    // The spy exists before Return is pressed, and the count check covers a load that finishes
    // before wait() is reached.
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    QTest::keyClick(form->edPath, Qt::Key_Return);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    // The first favourites action is "Add Current Folder" (its German caption is checked in the
    // verify phase), so the loaded photos folder becomes the only favourite.
    form->pmMru->actions().first()->trigger();
    form->resize(1000, 720);
    form->move(40, 30);
    // Gives the resize and move time to reach the window system before the bounds are saved.
    QTest::qWait(200);
    Close();
}

TEST_F(EndToEndVerify, EverythingAsLeft) {
    EXPECT_TRUE(LanguageItem("Deutsch")->isChecked());
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bild anzeigen"));
    EXPECT_EQ(form->pmMru->actions().first()->text(),
              QString::fromUtf8("Aktuellen Ordner hinzuf\xC3\xBCgen"));
    EXPECT_TRUE(form->pmiMakeBackup->isChecked());
    EXPECT_FALSE(form->pmiEnlargeSmall->isChecked());
    EXPECT_FALSE(form->pmiDeleteConfirm->isChecked());
    EXPECT_TRUE(form->pmiLowQuality->isChecked());
    // Keep File Timestamp was never toggled, so it keeps its default of checked.
    EXPECT_TRUE(form->pmiKeepTimestamp->isChecked());
    EXPECT_TRUE(form->ActionShowTree->isChecked());
    EXPECT_TRUE(form->cbSubFolders->isChecked());
    EXPECT_EQ(form->DrawGrid->ColCount(), 9);
    EXPECT_EQ(form->DrawGrid->Color(), kBack);
    EXPECT_EQ(form->ForeColor(), kFore);
    EXPECT_EQ(form->Mru, QStringList{root + "/photos"});
    EXPECT_EQ(form->RecentFolder, root + "/photos");
    EXPECT_EQ(form->size(), QSize(1000, 720));
    EXPECT_EQ(form->pos(), QPoint(40, 30));
    // The recent-folder button loads RecentFolder, which must be the photos folder.
    form->btnRecent->click();
    EXPECT_EQ(Driver().Folder(), root + "/photos");
}

}  // namespace
