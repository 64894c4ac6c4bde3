// Reaching folders: favourites, the recent-folder button, the path field,
// the folder dialog and the subfolders check box.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "Lang.h"
#include "favourites_dialog.h"
#include "test_gui_opts_support.h"

namespace {

using opts::Q;
using opts::Store;

class NavigateTest : public opts::StoredFormTest {
protected:
    QString MakeFolder(const QString& relative) {
        const QString path = Q(root.path()) + "/" + relative;
        QDir().mkpath(path);
        return path;
    }
    void AddFavourite(const QString& folder) {
        form->CurrentFolder = folder;
        form->pmMru->actions().first()->trigger();  // "Add Current Folder"
    }
    QStringList Captions() const {
        QStringList captions;
        for (const QAction* item : form->pmMru->actions()) captions.append(item->text());
        return captions;
    }
    quilltest::TempDir root;
};

TEST_F(NavigateTest, AddingAFolderThatDiffersOnlyInCaseAddsNothing) {
    Open();
    // Both folders are made and both exist, yet adding the second leaves Mru holding only the
    // first, so favourites are compared without regard to case.
    const QString upper = MakeFolder("Photos"), lower = MakeFolder("photos");
    AddFavourite(upper);
    AddFavourite(lower);
    EXPECT_EQ(form->Mru, QStringList{upper});
    // Nothing for a folder that does not exist, or no folder at all.
    AddFavourite(upper + "/gone");
    AddFavourite(QString());
    EXPECT_EQ(form->Mru, QStringList{upper});
}

TEST_F(NavigateTest, TheEleventhFavouritePushesOutTheOldest) {
    Open();
    QStringList added;
    // Each pass adds a new folder, so the newest lands first; after eleven passes the list runs
    // f10 down to f1 and f0 has dropped off the end.
    for (int i = 0; i < 11; ++i) {
        added.append(MakeFolder(QStringLiteral("f%1").arg(i)));
        AddFavourite(added.last());
    }
    ASSERT_EQ(form->Mru.size(), 10);
    EXPECT_EQ(form->Mru.first(), added[10]);
    EXPECT_EQ(form->Mru.last(), added[1]);
    EXPECT_FALSE(form->Mru.contains(added[0]));
    // One already there keeps its place.
    AddFavourite(added[5]);
    // added[5] is already a favourite, so it is not moved to the front and added[10] stays first.
    EXPECT_EQ(form->Mru.first(), added[10]);
    // "Add Current Folder", ten favourites, a separator, "Organize Favorites...".
    EXPECT_EQ(form->pmMru->actions().size(), 13);
}

TEST_F(NavigateTest, CaptionsShowTheFolderNameOrTheWholeEntry) {
    // The MRU keys are stored before Open, so the form builds its menu from them at start.
    Store({{"MRU0", "/home/ann/Photos/2024"},
           {"MRU1", "C:"},
           {"MRU2", "/"},
           {"MRU3", "/mnt/d/"},
           {"MRU4", "/elsewhere/2024"},
           {"MRU5", "/x/Tom & Jerry"}});
    Open();
    // A path with a last folder name shows only that name, while "C:", "/" and the trailing-slash
    // entry show whole. The "&" is doubled because a single "&" in menu text marks a shortcut
    // letter. The separator's text is the empty caption.
    EXPECT_EQ(Captions(), QStringList({"Add Current Folder", "2024", "C:", "/", "/mnt/d/", "2024",
                                       "Tom && Jerry", "", "Organize Favorites..."}));
    const QList<QAction*> items = form->pmMru->actions();
    EXPECT_EQ(form->pmMru->defaultAction(), items.first());
    // Each favourite item carries its index into Mru as data, which is how two items both
    // captioned "2024" can still tell their folders apart.
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(items[i]->data().toInt(), i - 1);
    // The full path, where the caption shows only the name.
    EXPECT_EQ(items[1]->toolTip(), "/home/ann/Photos/2024");
    EXPECT_EQ(items[5]->toolTip(), "/elsewhere/2024");
}

// Two favourites with one caption open each its own folder; neither
// disables the recent-folder button.
TEST_F(NavigateTest, AFavouriteOpensItsOwnFolder) {
    const QString a = MakeFolder("a/2024"), b = MakeFolder("b/2024");
    quilltest::WriteBytes((b + "/one.jpg").toStdString(), gui::Photo(32, 24));
    Store({{"MRU0", a}, {"MRU1", b}});
    Open();
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    // Item 2 is MRU1, which is b; the wait allows up to 20 seconds for the load to finish.
    form->pmMru->actions()[2]->trigger();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(Driver().Folder(), b);
    EXPECT_EQ(Driver().Photos().Count(), 1u);
    form->pmMru->actions()[1]->trigger();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(Driver().Folder(), a);
    // Opening a favourite does not use up the recent-folder button, unlike clicking the button
    // itself.
    EXPECT_TRUE(form->btnRecent->isEnabled());
    EXPECT_TRUE(dialogs->Requests().empty());
}

TEST_F(NavigateTest, AMissingFavouriteIsReportedAndKept) {
    const QString shown = MakeFolder("shown"), missing = Q(root.path()) + "/deleted";
    Store({{"MRU0", missing}});
    Open();
    // A folder is loaded first so the test can check that the failed favourite leaves it shown.
    ASSERT_TRUE(Load(shown));
    form->pmMru->actions()[1]->trigger();
    const std::vector<DialogRequest> messages = dialogs->Requests();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Cannot open \"" + missing + "\". The file or folder has been moved or deleted.");
    EXPECT_EQ(messages[0].icon, DialogIcon::Warning);
    EXPECT_TRUE(messages[0].caption.isEmpty());
    EXPECT_EQ(form->edPath->text(), missing);
    EXPECT_EQ(Driver().Folder(), shown);
    EXPECT_EQ(form->Mru, QStringList{missing});
}

// The button opens the stored last folder (or Documents) once per run.
TEST_F(NavigateTest, RecentFolderButtonWorksOnce) {
    const QString last = MakeFolder("last");
    // There are three cases: a stored folder that exists, no LastFolder at all, and a stored
    // folder that does not exist. Only the first case opens the stored folder; the other two fall
    // back to GetDocumentsFolder().
    for (const QString& stored : {last, QString(), Q(root.path()) + "/gone"}) {
        SCOPED_TRACE(stored.toStdString());
        if (!stored.isEmpty()) Store({{"LastFolder", stored}});
        Open();
        ASSERT_TRUE(form->btnRecent->isEnabled());
        form->btnRecent->click();
        const QString expected = stored == last ? last : GetDocumentsFolder();
        EXPECT_EQ(form->edPath->text(), expected);
        EXPECT_EQ(Driver().Folder(), expected);
        EXPECT_FALSE(form->btnRecent->isEnabled());
        // Dropping the form and deleting the settings file makes each pass start fresh. This is
        // also why the empty case finds no LastFolder left over from the pass before.
        form.reset();
        QFile::remove(SettingsStore::FilePath());
    }
}

TEST_F(NavigateTest, PathFieldLoadsAFolderOnEnterOnly) {
    const QString folder = MakeFolder("typed");
    quilltest::WriteBytes((folder + "/p.jpg").toStdString(), gui::Photo(32, 24));
    Open();
    form->edPath->setFocus();
    form->edPath->setText(folder + "/nothing");
    // Return on a path that does not exist starts no load. The check at the end shows it raises no
    // message either.
    QTest::keyClick(form->edPath, Qt::Key_Return);
    EXPECT_FALSE(Driver().Loading());
    EXPECT_TRUE(Driver().Folder().isEmpty());

    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    form->edPath->setText(folder);
    // The key click may also type into the field, so the text is set again before Return is
    // pressed.
    QTest::keyClick(form->edPath, Qt::Key_A);  // any other key does nothing
    EXPECT_TRUE(Driver().Folder().isEmpty());
    form->edPath->setText(folder);
    QTest::keyClick(form->edPath, Qt::Key_Return);
    // Checking count() first covers a load that finished before wait() began, which wait() alone
    // would miss.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(Driver().Folder(), folder);
    EXPECT_TRUE(form->btnRecent->isEnabled());
    EXPECT_TRUE(dialogs->Requests().empty());
}

TEST_F(NavigateTest, FolderDialogOpensTheChosenFolderOrNothing) {
    const QString start = MakeFolder("start"), chosen = MakeFolder("start/chosen");
    Open();
    form->edPath->setText(start);
    // The dialog is rejected, so nothing loads and the recent-folder button stays enabled.
    opts::WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    form->btnBrowse->click();
    EXPECT_TRUE(Driver().Folder().isEmpty());
    EXPECT_TRUE(form->btnRecent->isEnabled());

    opts::WhenModal([chosen](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        // The dialog opens in the folder held by the path field, which is start, the parent of
        // chosen.
        EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(QFileInfo(chosen).path()).absolutePath());
        dialog->setDirectory(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    form->btnBrowse->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(Driver().Folder(), chosen);
    // A folder picked in this dialog disables the recent-folder button, whereas a folder loaded
    // from the path field leaves it enabled.
    EXPECT_FALSE(form->btnRecent->isEnabled());
}

TEST_F(NavigateTest, SubfoldersCheckReloadsTheShownFolderOnly) {
    const QString top = MakeFolder("top");
    MakeFolder("top/sub");
    quilltest::WriteBytes((top + "/a.jpg").toStdString(), gui::Photo(32, 24, 0, 1));
    quilltest::WriteBytes((top + "/sub/b.jpg").toStdString(), gui::Photo(32, 24, 0, 2));
    Open();
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    // With no folder shown, checking the box starts no load and emits no signal.
    form->cbSubFolders->click();  // no folder shown: nothing
    EXPECT_FALSE(Driver().Loading());
    EXPECT_EQ(finished.count(), 0);
    // The second click unchecks the box again, so Load(top) sees only top's own photo.
    form->cbSubFolders->click();

    ASSERT_TRUE(Load(top));
    EXPECT_EQ(Driver().Photos().Count(), 1u);
    // The spy is cleared so that its count reflects only the reload started by the check box.
    finished.clear();
    form->cbSubFolders->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(Driver().Photos().Count(), 2u);
}

}  // namespace

// Favourites are removed and put in another order in their dialog; what is
// removed stays removed after a restart.
TEST_F(NavigateTest, OrganizeFavoritesRemovesAndReorders) {
    Store({{"MRU0", "/a"}, {"MRU1", "/b"}, {"MRU2", "/c"}});
    Open();
    QAction* organize = form->pmMru->actions().last();
    // The object name confirms that the last item really is the organize command before it is
    // triggered.
    ASSERT_EQ(organize->objectName(), "pmiOrganizeFavorites");
    QStringList shown, tips;
    opts::WhenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<TFavouritesDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        // The dialog lists the folders in Mru order, and each row's tooltip is the full path.
        shown = dialog->Folders();
        tips.append(dialog->lstFolders->item(0)->toolTip());
        dialog->lstFolders->setCurrentRow(2);
        // Moving /c up from row 2 gives a, c, b.
        dialog->btnUp->click();  // a, c, b
        EXPECT_FALSE(dialog->btnDown->isEnabled() && dialog->lstFolders->currentRow() == 2);
        dialog->lstFolders->setCurrentRow(0);
        // With the top row selected, the Up button is disabled.
        EXPECT_FALSE(dialog->btnUp->isEnabled());
        // Removing row 0 drops /a and leaves c, b. OK then writes this order back to Mru and
        // rebuilds the menu.
        dialog->btnRemove->click();  // c, b
        dialog->btnOk->click();
    });
    organize->trigger();
    EXPECT_EQ(shown, QStringList({"/a", "/b", "/c"}));
    EXPECT_EQ(tips, QStringList{"/a"});
    EXPECT_EQ(form->Mru, QStringList({"/c", "/b"}));
    EXPECT_EQ(Captions(), QStringList({"Add Current Folder", "c", "b", "", "Organize Favorites..."}));
    // On close the new list is saved, and MRU2 is written as empty so /a does not return after a
    // restart.
    Close();
    EXPECT_EQ(opts::Stored("MRU0"), "/c");
    EXPECT_EQ(opts::Stored("MRU1"), "/b");
    EXPECT_EQ(opts::Stored("MRU2"), "");

    // Cancelled: nothing changes.
    Open();
    opts::WhenModal([](QWidget* widget) {
        auto* dialog = qobject_cast<TFavouritesDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        // The removal is made inside the dialog but then discarded by Cancel, so Mru keeps /c, /b.
        dialog->btnRemove->click();
        dialog->btnCancel->click();
    });
    form->pmMru->actions().last()->trigger();
    EXPECT_EQ(form->Mru, QStringList({"/c", "/b"}));
}
