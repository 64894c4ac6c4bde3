// Folder loading: order and rows of the grid, the completion step, cancel,
// a second load while one runs, closing the window during a load, the
// settings read at start and the keys of the path field.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileSystemModel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMutex>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <map>

#include "Lang.h"
#include "app_wait.h"
#include "arguments.h"
#include "common.h"
#include "folder_tree_model.h"
#include "settings.h"
#include "settings_schema.h"
#include "test_gui_support.h"

namespace {

using gui::FormFixture;
using gui::Q;

// Builds `count` names of the form prefix + (1000 + i) + ".jpg", so Numbered(3) gives img1000.jpg,
// img1001.jpg and img1002.jpg. The number always has four digits for counts up to 9000, so the
// names sort by text in the same order as by number.
std::vector<std::string> Numbered(int count, const std::string& prefix = "img") {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(1000 + i) + ".jpg");
    return names;
}

using LoadTest = FormFixture;

// Each case gives files, photos per row and the rows expected. The rows are the files divided by
// the columns, rounded up: 12 over 5 gives 3, 10 over 5 gives 2 and 21 over 20 gives 2. An empty
// folder still keeps one row.
TEST_F(LoadTest, RowCountFollowsTheFileCount) {
    struct Case {
        int files, cols, rows;
    };
    // Each case uses its own temporary folder, which goes away at the end of the iteration, so no
    // case sees another's photos.
    for (const Case& c : {Case{12, 5, 3}, Case{10, 5, 2}, Case{0, 5, 1}, Case{1, 1, 1}, Case{21, 20, 2}}) {
        quilltest::TempDir dir;
        gui::WritePhotos(dir, Numbered(c.files));
        form->DrawGrid->setColCount(c.cols);
        ASSERT_TRUE(Load(dir.path()));
        EXPECT_EQ(form->DrawGrid->RowCount(), c.rows) << c.files << " files, " << c.cols << " per row";
        EXPECT_EQ(int(Driver().Photos().Count()), c.files);
        // The count in the status bar is singular only for exactly one file. Zero and every count
        // above one use the "%1 file(s)" form.
        EXPECT_EQ(Driver().Status(1),
                  c.files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 file(s)").arg(c.files));
        EXPECT_EQ(form->IsImageChosen(), c.files > 0);
        EXPECT_EQ(form->ActionRotateRight->isEnabled(), c.files > 0);
    }
}

// "A.JPG" sorts before "b.jpg" only because case is ignored, and notes.txt is left out. The
// ".jpeg" extension counts as a photo in any case.
TEST_F(LoadTest, GridIsSortedByPathIgnoringCase) {
    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"b.jpg", "A.JPG", "c.jpeg", "notes.txt"});
    ASSERT_TRUE(Load(dir.path()));
    EXPECT_EQ(GridNames(), (QStringList{"A.JPG", "b.jpg", "c.jpeg"}));
    // After a load the first photo in the grid is the chosen file.
    EXPECT_EQ(Driver().ChosenFile(), Q(dir.file("A.JPG")));
    EXPECT_EQ(Driver().Folder(), Q(dir.path()));
}

// With subfolders on, all photos form one list sorted by full path. "m/b.jpg" lands between
// "a.jpg" and "z.jpg", not after the top folder's photos.
TEST_F(LoadTest, SubfoldersAreSortedTogetherByFullPath) {
    quilltest::TempDir dir;
    std::filesystem::create_directories(dir.file("m"));
    gui::WritePhotos(dir, {"a.jpg", "m/b.jpg", "z.jpg"});
    form->cbSubFolders->setChecked(true);
    ASSERT_TRUE(Load(dir.path() + "/"));  // a trailing delimiter is dropped
    EXPECT_EQ(Driver().Folder(), Q(dir.path()));
    ASSERT_EQ(Driver().Photos().Count(), 3u);
    EXPECT_EQ(Driver().Photos().At(0).Path, Q(dir.file("a.jpg")));
    EXPECT_EQ(Driver().Photos().At(1).Path, Q(dir.file("m/b.jpg")));
    EXPECT_EQ(Driver().Photos().At(2).Path, Q(dir.file("z.jpg")));
}

// The exclusions the command line's --exclude and --skip-hidden make, as
// stored settings.
TEST_F(LoadTest, SubfolderLoadsLeaveOutTheStoredExclusions) {
    // The expected grid keeps only a.jpg and m/c.jpg. ".b.jpg" and ".hidden" fall to the
    // hidden-file rule, "raw" matches a pattern as a folder, and "skip-d.jpg" matches "skip-*" as
    // a file name.
    quilltest::TempDir dir;
    for (const char* sub : {"m", "raw", ".hidden"}) std::filesystem::create_directories(dir.file(sub));
    gui::WritePhotos(dir, {"a.jpg", ".b.jpg", "m/c.jpg", "m/skip-d.jpg", "raw/e.jpg", ".hidden/f.jpg"});
    {
        // The store sits in its own block, so it is flushed and destroyed before the window's load
        // reads the settings.
        SettingsStore store;
        store.Write(quill::settings::kExcludePatterns, QStringList{"raw", "skip-*"});
        store.Write(quill::settings::kSkipHidden, true);
        ASSERT_TRUE(store.Flush());
    }
    form->cbSubFolders->setChecked(true);
    ASSERT_TRUE(Load(dir.path()));
    // The settings file is removed right after the load, so the exclusions do not reach later
    // tests.
    QFile::remove(SettingsStore::FilePath());
    EXPECT_EQ(GridNames(), (QStringList{"a.jpg", "c.jpg"}));
}

// The files a load leaves out are warned about after every load, cold or
// from the cache, each named with why it could not be read.
TEST_F(LoadTest, UnreadableFilesAreLeftOutAndNamedWithTheirCause) {
    // Five kinds of bad file are built next to one good photo: empty, plain text, cut short, with
    // no height, and a photo whose height comes only in a DNL marker.
    quilltest::TempDir dir;
    std::filesystem::create_directories(dir.file("sub"));
    gui::WritePhotos(dir, {"good.jpg"});
    const quilltest::Bytes photo = gui::Photo(64, 48);
    quilltest::WriteBytes(dir.file("empty.jpg"), {});
    quilltest::WriteBytes(dir.file("sub/text.jpg"),
                          quilltest::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    // The first 30 bytes of a good photo form the "cut" file, whose image data ends early.
    quilltest::WriteBytes(dir.file("cut.jpg"), quilltest::Bytes(photo.begin(), photo.begin() + 30));
    quilltest::Bytes noHeight = photo;  // no height in the frame header, and no DNL marker
    // In JPEG, FF C0 starts a baseline frame header. Its two-byte length and one-byte precision
    // follow, then the two height bytes at i + 5 and i + 6, which are set to zero. The bound i + 9
    // keeps those reads inside the buffer, and the loop stops at the first such header.
    for (size_t i = 2; i + 9 < noHeight.size(); ++i)
        if (noHeight[i] == 0xFF && noHeight[i + 1] == 0xC0) {
            noHeight[i + 5] = noHeight[i + 6] = 0;
            break;
        }
    quilltest::WriteBytes(dir.file("noheight.jpg"), noHeight);
    quilltest::WriteBytes(dir.file("sub/beach.jpg"),
                          quilltest::ReadBytes(quilltest::TestDataPath("mei_beach.jpg")));
    form->cbSubFolders->setChecked(true);
    // The causes are listed sorted by path relative to the loaded folder, one per line, with no
    // trailing newline.
    const QString warning = QStringLiteral("Warning! Unable to read some images.");
    const QString causes = QStringLiteral(
        "cut.jpg: the photo is damaged: its image data ends early\n"
        "empty.jpg: the file is empty\n"
        "noheight.jpg: the photo is damaged: its header gives no picture size\n"
        "sub/beach.jpg: the photo gives its height only at its end (DNL), which is not supported\n"
        "sub/text.jpg: the file is not a JPEG photo");
    // The same folder is loaded twice. The second load is expected to come from the cache, and it
    // must report the same left-out files as the first.
    for (const char* load : {"cold", "from the cache"}) {
        SCOPED_TRACE(load);
        ASSERT_TRUE(Load(dir.path()));
        EXPECT_EQ(GridNames(), QStringList{"good.jpg"});
        EXPECT_EQ(Driver().Status(1), QStringLiteral("1 file"));
        EXPECT_EQ(Driver().Status(0), warning);
        EXPECT_EQ(Driver().StatusTip(0), causes);
    }
    // Choosing a photo shows its size, and the warning goes with its tooltip.
    Driver().Choose(0, 0);
    // Choosing a photo replaces the warning in the first status panel with the photo's size and
    // clears the tooltip that held the causes.
    EXPECT_EQ(Driver().Status(0), QStringLiteral("64 x 48"));
    EXPECT_EQ(Driver().StatusTip(0), QString());

    // In the person's language.
    form->Language->setLanguageFile(Q(quilltest::SourceDir() + "/lang/deutsch.lng"));
    // The German language file changes both the warning and its causes. Only the first cause line
    // is compared.
    ASSERT_TRUE(Load(dir.path()));
    EXPECT_EQ(Driver().Status(0), QStringLiteral("Warnung! Einige Bilder konnten nicht gelesen werden."));
    EXPECT_TRUE(Driver().StatusTip(0).startsWith(
        QStringLiteral("cut.jpg: das Foto ist beschädigt: seine Bilddaten enden zu früh\n")))
        << Driver().StatusTip(0).toStdString();

    // A load that leaves nothing out says nothing.
    for (const char* name : {"empty.jpg", "sub/text.jpg", "sub/beach.jpg", "cut.jpg", "noheight.jpg"})
        std::filesystem::remove(dir.file(name));
    // Once every bad file is removed, the first panel shows the chosen photo's size and the
    // unreadable list is empty.
    ASSERT_TRUE(Load(dir.path()));
    EXPECT_EQ(Driver().Status(0), QStringLiteral("64 x 48"));
    EXPECT_TRUE(Driver().Unreadable().empty());
}

// Messages of the category, caught while a test runs.
QStringList gLoadLog;
// The mutex guards gLoadLog, because the handler may be called from threads other than the test's.
QMutex gLoadLogLock;
// This holds the handler that was installed before CatchLoadLog, so every message outside the
// category still reaches it.
QtMessageHandler gPreviousHandler = nullptr;

// Messages of the "quill.load" category are kept and not passed on. Anything else goes to the
// previous handler, so gPreviousHandler must be set before this handler is installed.
void CatchLoadLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QLatin1String(context.category) == QLatin1String("quill.load")) {
        QMutexLocker lock(&gLoadLogLock);
        gLoadLog.append(message);
        return;
    }
    gPreviousHandler(type, context, message);
}

// The lines a benchmark reads, for a cold and a warm load.
TEST_F(LoadTest, EveryLoadPrintsItsMeasurements) {
    // bad.jpg is empty, so each load reads 2 of 3 files.
    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"a.jpg", "b.jpg"});
    quilltest::WriteBytes(dir.file("bad.jpg"), {});
    // The category's debug messages are switched on only for this test and switched off again
    // after both loads.
    QLoggingCategory::setFilterRules(QStringLiteral("quill.load.debug=true"));
    gPreviousHandler = qInstallMessageHandler(CatchLoadLog);
    // The first entry holds the cold load's lines and the second the warm load's. A failed load
    // stops the loop and leaves the later log empty, so the size check below fails.
    QStringList logs[2];
    for (QStringList& log : logs) {
        gLoadLog.clear();
        const bool loaded = Load(dir.path());
        log = gLoadLog;
        if (!loaded) break;
    }
    qInstallMessageHandler(gPreviousHandler);
    QLoggingCategory::setFilterRules(QString());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "cold" : "warm");
        const QStringList& log = logs[run];
        // Each load must print exactly three lines: the time to the first screen, the totals, and
        // the longest stall.
        ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
        // The warm load reports 3 from cache, not 2, because the mark recorded for the unreadable
        // bad.jpg is a cache entry too.
        const QString fromCache = run == 0 ? "0" : "3";  // the unreadable mark counts
        const QString expected[] = {"^first screen in \\d+ ms$",
                                    "^loaded 2 of 3 files in \\d+ ms \\(" + fromCache + " from cache\\)$",
                                    "^longest user-interface stall during the load: \\d+ ms$"};
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(QRegularExpression(expected[i]).match(log[i]).hasMatch()) << log[i].toStdString();
    }
}

// Showing or hiding the folder tree, or moving the splitter, fits the cells
// to the grid's new width: no column is cut, no horizontal scroll bar.
// The tree shows the current folder.
TEST_F(LoadTest, TheTreeAndTheSplitterRefitTheCells) {
    // Twelve photos at five per row make three rows.
    quilltest::TempDir dir;
    gui::WritePhotos(dir, Numbered(12));
    form->DrawGrid->setColCount(5);
    ASSERT_TRUE(Load(dir.path()));
    // The cells fit when no load runs, the column width times the column count is no wider than
    // the grid's client area, and no horizontal scroll bar shows.
    const auto fitted = [this] {
        TDrawGrid* grid = form->DrawGrid;
        return !Driver().Loading() && grid->DefaultColWidth() * grid->ColCount() <= grid->ClientWidth() &&
               !grid->horizontalScrollBar()->isVisible();
    };
    // This is the column width before the tree is shown. Hiding the tree again must bring back
    // exactly this value.
    const int before = form->DrawGrid->DefaultColWidth();
    // Showing the tree narrows the grid, so the columns must shrink below the earlier width.
    form->ActionShowTree->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->DrawGrid->DefaultColWidth() < before && fitted(); }, 5000));
    EXPECT_EQ(int(Driver().Photos().Count()), 12);
    // The tree's current row is the loaded folder.
    EXPECT_EQ(form->FShellTree->currentIndex().data(QFileSystemModel::FilePathRole).toString(),
              Q(dir.path()));

    const int withTree = form->DrawGrid->DefaultColWidth();
    const QList<int> sizes = form->ShellSplitter->sizes();
    // The splitter handle is moved 100 pixels toward the grid. QSplitter::setSizes does not emit
    // splitterMoved, so the signal is emitted by hand as a dragged handle would.
    form->ShellSplitter->setSizes({sizes[0] + 100, sizes[1] - 100});
    emit form->ShellSplitter->splitterMoved(sizes[0] + 100, 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->DrawGrid->DefaultColWidth() < withTree && fitted(); }, 5000));

    // The action toggles, so triggering it a second time hides the tree again.
    form->ActionShowTree->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->DrawGrid->DefaultColWidth() == before && fitted(); }, 5000));
}

// Hands every region painted on a widget to `painted`.
class PaintWatch : public QObject {
public:
    // The watcher installs itself as the widget's event filter when it is built. It stays in place
    // for as long as the watcher lives.
    PaintWatch(QWidget* widget, std::function<void(const QRegion&)> painted) : FPainted(std::move(painted)) {
        widget->installEventFilter(this);
    }
    // The filter only observes: it returns false, so every paint event still reaches the widget.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) FPainted(static_cast<QPaintEvent*>(event)->region());
        return false;
    }

private:
    std::function<void(const QRegion&)> FPainted;
};

// The folder tree shows an expander only on folders that hold folders it
// lists (hidden ones it does not), as the file managers' trees do; the
// lookups run off the window thread, and the expanders follow them.
TEST_F(LoadTest, TheTreeShowsExpandersOnlyOnFoldersWithSubfolders) {
    // The folders cover each case. "with" holds a folder, "empty" holds nothing, "files" holds
    // only photos, "hidden" holds only a hidden folder, and "linked" holds a symbolic link to the
    // folder "target".
    quilltest::TempDir dir;
    for (const char* folder : {"with/inner", "empty", "files", "hidden/.cache", "linked", "target"})
        std::filesystem::create_directories(dir.file(folder));
    gui::WritePhotos(dir, {"files/a.jpg", "a.jpg"});
    // The link points at a folder, so "linked" counts as holding a subfolder and expects an
    // expander.
    std::filesystem::create_directory_symlink(dir.file("target"), dir.file("linked/to-target"));
    ASSERT_TRUE(Load(dir.path()));
    form->ActionShowTree->trigger();
    QTreeView* tree = form->FShellTree;
    auto* model = qobject_cast<TFolderTreeModel*>(tree->model());
    ASSERT_TRUE(model);
    // What the view repaints because a folder's answer came: the repaints it
    // asked for, flushed at once, before anything else may repaint.
    std::map<QString, QRegion> repainted;
    QStringList known;
    QString answered;
    PaintWatch watch(tree->viewport(), [&](const QRegion& region) {
        if (!answered.isEmpty()) repainted[answered] += region;
    });
    // For each answer, the folder's name is set, the pending update requests are flushed at once
    // so their paints are recorded under that name, and then the name is cleared.
    QObject::connect(model, &TFolderTreeModel::SubfoldersKnown, tree, [&](const QString& path) {
        answered = QFileInfo(path).fileName();
        known.append(answered);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        answered.clear();
    });
    const QModelIndex shown = model->index(Q(dir.path()));
    tree->expand(shown);
    const std::map<QString, bool> expected = {{"with", true},    {"empty", false}, {"files", false},
                                              {"hidden", false}, {"linked", true}, {"target", false}};
    // The rows come as the folder is read, their answers as the lookups end.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Events are handled on each poll, so rows and answers arrive. The wait ends only when
            // all six rows are listed and the model reports no lookup still running.
            QApplication::processEvents();
            return model->rowCount(shown) == int(expected.size()) && model->Idle();
        },
        10000));
    // Scrolling "empty" to the top and waiting briefly brings the rows into view and lets them
    // paint before the grab.
    tree->scrollTo(model->index(Q(dir.file("empty"))), QAbstractItemView::PositionAtTop);
    QTest::qWait(50);
    // What the view draws left of each row: an expander, or nothing.
    const QImage drawn = tree->viewport()->grab().toImage();
    const QColor background = tree->palette().color(QPalette::Base);
    for (const auto& [name, holds] : expected) {
        SCOPED_TRACE(name.toStdString());
        const QModelIndex row = model->index(Q(dir.file(name.toStdString())));
        EXPECT_EQ(model->hasChildren(row), holds);
        const QRect rect = tree->visualRect(row);
        ASSERT_TRUE(rect.isValid());
        const double dpr = drawn.devicePixelRatio();
        bool expander = false;
        // The strip one indentation wide left of the row is scanned. Any pixel that differs from
        // the base colour counts as a drawn expander.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = std::max(0, rect.left() - tree->indentation()); x < rect.left(); ++x)
                expander = expander || QColor(drawn.pixel(int(x * dpr), int(y * dpr))) != background;
        EXPECT_EQ(expander, holds);
    }

    // A folder that comes later is looked up too, and gets its expander.
    std::filesystem::create_directories(dir.file("later/inner"));
    // "later" is created after the first listing, so the wait polls until the model has the row
    // and an answer has come for it.
    QModelIndex later;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            later = model->index(Q(dir.file("later")));
            return later.isValid() && known.contains(QStringLiteral("later"));
        },
        10000));
    EXPECT_TRUE(model->hasChildren(later));

    // An answer repaints the expander left of its row, where the view
    // repaints nothing by itself on a change of the row.
    QTest::qWait(50);
    // Update requests still pending are flushed and the record cleared. Afterwards only paints
    // caused by the answer emitted next are left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    repainted.clear();
    const QRect rect = tree->visualRect(model->index(Q(dir.file("with"))));
    // This is the branch area left of the "with" row, where the expander is drawn. It must lie
    // inside the viewport for the repaint to be seen.
    const QRect branch(rect.left() - tree->indentation(), rect.top(), tree->indentation(), rect.height());
    ASSERT_TRUE(tree->viewport()->rect().contains(branch));
    // The answer is emitted by hand. The connected handler flushes the repaint it asks for and
    // records it under "with".
    emit model->SubfoldersKnown(Q(dir.file("with")));
    EXPECT_TRUE(repainted["with"].contains(branch));
}

// A folder of 300 larger photos keeps the load running long enough to act on it. A second folder
// holds one photo to load instead.
class BigLoadTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        gui::WritePhotos(big, Numbered(kFiles), 320, 240);
        gui::WritePhotos(other, {"other.jpg"});
    }
    static constexpr int kFiles = 300;
    quilltest::TempDir big, other;
};

TEST_F(BigLoadTest, CancelKeepsTheFinishedThumbnailsSorted) {
    // The spy is set up before the load starts, so a quick finish is not missed.
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    form->LoadFolder(Q(big.path()));
    // LoadFolder returns while the load still runs, so the progress window can be reached.
    ASSERT_TRUE(Driver().Loading());
    TProgressWindow* progress = form->RunningLoad()->ProgressWindow();
    ASSERT_NE(progress, nullptr);
    // The progress bar's maximum is the number of files found, 300 here.
    EXPECT_EQ(progress->Form()->ProgressBar->maximum(), kFiles);
    // Escape on the progress window asks for the cancel. The load still ends through LoadFinished.
    QTest::keyClick(progress->Form(), Qt::Key_Escape);
    EXPECT_TRUE(progress->WantCancel());
    ASSERT_TRUE(finished.wait(20000));

    // After a cancel the grid keeps the photos done so far, fewer than 300. They must still be in
    // path order even if they finished out of order.
    const int n = int(Driver().Photos().Count());
    EXPECT_LT(n, kFiles);
    EXPECT_TRUE(std::is_sorted(Driver().Photos().begin(), Driver().Photos().end(),
                               [](const TImageEntry& a, const TImageEntry& b) { return a.Path < b.Path; }));
    EXPECT_EQ(Driver().Status(1), n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 file(s)").arg(n));
    EXPECT_FALSE(Driver().Loading());
    // Deferred deletes are handled first, so a progress window released with deleteLater is gone
    // before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gui::VisibleProgressWindows(), 0);
}

// A folder asked for during a load (here a favourite) stops the running load
// and is loaded after it; the path field shows it from the start.
TEST_F(BigLoadTest, ASecondLoadReplacesTheRunningOne) {
    // The recent list holds only the second folder.
    form->Mru = QStringList{Q(other.path())};
    form->BuildRecentMenu();
    form->LoadFolder(Q(big.path()));
    ASSERT_TRUE(Driver().Loading());
    // This triggers the recent menu's action at index 1 while the big folder still loads.
    form->pmMru->actions()[1]->trigger();
    // The path field shows the new folder at once, before the running load has stopped.
    EXPECT_EQ(form->edPath->text(), Q(other.path()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Driver().Loading() && Driver().Folder() == Q(other.path()); }, 60000));
    EXPECT_EQ(GridNames(), QStringList{"other.jpg"});
    EXPECT_EQ(form->edPath->text(), Q(other.path()));
    EXPECT_EQ(Driver().Status(1), "1 file");
    // The folder queued to follow the stopped load was used and then cleared.
    EXPECT_TRUE(Driver().FolderAfterLoad().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gui::VisibleProgressWindows(), 0);
}

TEST_F(BigLoadTest, ClosingDuringALoadCancelsAndWaits) {
    form->LoadFolder(Q(big.path()));
    ASSERT_TRUE(Driver().Loading());
    // close returns only after the load is cancelled and waited for. Straight after it nothing is
    // loading and no load object is left.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(Driver().Loading());
    EXPECT_EQ(form->RunningLoad(), nullptr);
    // The cancel left fewer than all 300 photos.
    EXPECT_LT(int(Driver().Photos().Count()), kFiles);
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gui::VisibleProgressWindows(), 0);
}

TEST_F(BigLoadTest, DestroyingTheWindowDuringALoadStopsTheWorker) {
    form->LoadFolder(Q(big.path()));
    ASSERT_TRUE(Driver().Loading());
    // Destroying the form must stop the worker and wait for the pool threads before the photo list
    // is freed.
    form.reset();  // without closing first: the pool threads must be done before the list goes
    // Signals queued by the stopped load are handled, then deferred deletes, before the visible
    // progress windows are counted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gui::VisibleProgressWindows(), 0);
}

TEST_F(LoadTest, PathFieldKeepsItsEditingKeys) {
    quilltest::TempDir first, second;
    gui::WritePhotos(first, {"one.jpg"});
    gui::WritePhotos(second, {"two.jpg", "three.jpg"});
    ASSERT_TRUE(Load(first.path()));
    ASSERT_TRUE(form->IsImageChosen());
    // The spies count actions that share keys with the field's editing keys. None may fire while
    // the field has the focus.
    QSignalSpy opened(form->ActionViewer, &QAction::triggered);
    QSignalSpy flippedV(form->ActionFlipVer, &QAction::triggered);
    QSignalSpy flippedH(form->ActionFlipHor, &QAction::triggered);
    QSignalSpy deleted(form->ActionDelete, &QAction::triggered);

    form->edPath->setFocus();
    form->edPath->setText(Q(second.path()) + QStringLiteral("x"));
    // Ctrl+H works as backspace in the field and removes the trailing "x".
    QTest::keyClick(form->edPath, Qt::Key_H, Qt::ControlModifier);  // backspace
    EXPECT_EQ(form->edPath->text(), Q(second.path()));
    QGuiApplication::clipboard()->setText(QStringLiteral("/"));
    // Ctrl+V pastes the clipboard's "/" into the field instead of flipping the photo vertically.
    QTest::keyClick(form->edPath, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->edPath->text(), Q(second.path()) + QStringLiteral("/"));
    QTest::keyClick(form->edPath, Qt::Key_Home);
    // Ctrl+Delete at the start of the text removes text, so the field no longer holds the pasted
    // path.
    QTest::keyClick(form->edPath, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_NE(form->edPath->text(), Q(second.path()) + QStringLiteral("/"));
    form->edPath->setText(Q(second.path()));

    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    // Return loads the typed folder instead of opening the viewer.
    QTest::keyClick(form->edPath, Qt::Key_Return);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    ASSERT_TRUE(WaitActive());
    // "three.jpg" comes before "two.jpg" in path order.
    EXPECT_EQ(GridNames(), (QStringList{"three.jpg", "two.jpg"}));
    EXPECT_EQ(opened.count() + flippedV.count() + flippedH.count() + deleted.count(), 0);

    // Elsewhere the same keys are the image commands'.
    form->DrawGrid->setFocus();
    // With the grid focused, Ctrl+V flips the photo and Return opens the viewer, once each.
    QTest::keyClick(form->DrawGrid, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form->DrawGrid, Qt::Key_Return);
    EXPECT_EQ(flippedV.count(), 1);
    EXPECT_EQ(opened.count(), 1);
}

// The text names no folder, so nothing loads and the current folder stays empty.
TEST_F(LoadTest, EnterInThePathFieldIgnoresTextThatIsNoFolder) {
    form->edPath->setFocus();
    form->edPath->setText(QStringLiteral("/no/such/folder"));
    QTest::keyClick(form->edPath, Qt::Key_Return);
    EXPECT_FALSE(Driver().Loading());
    EXPECT_TRUE(Driver().Folder().isEmpty());
}

// The spies show which action each key reaches. Before a load no photo is chosen and neither
// action fires.
TEST_F(LoadTest, CtrlRRotatesRightAndRenameHasF2) {
    QSignalSpy rotated(form->ActionRotateRight, &QAction::triggered);
    QSignalSpy renamed(form->ActionRename, &QAction::triggered);
    EXPECT_EQ(form->ActionRename->shortcut(), QKeySequence(Qt::Key_F2));
    form->DrawGrid->setFocus();

    // No image chosen: Rotate Right is disabled and the key goes nowhere.
    QTest::keyClick(form->DrawGrid, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(rotated.count() + renamed.count(), 0);

    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"a.jpg"});
    // The load chooses the one photo, which enables both actions. Ctrl+R then fires only Rotate
    // Right.
    ASSERT_TRUE(Load(dir.path()));
    ASSERT_TRUE(form->ActionRename->isEnabled());
    QTest::keyClick(form->DrawGrid, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(rotated.count(), 1);
    EXPECT_EQ(renamed.count(), 0);
}

// Settings are read when the window is first shown.
class StartTest : public ::testing::Test {
protected:
    // Each test sets the arguments and the settings file for itself, so both are cleared
    // afterwards. Deferred deletes are also flushed, so the windows those tests made are gone.
    void TearDown() override {
        SetProgramArguments({});
        QFile::remove(SettingsStore::FilePath());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each value is written as text in the "Main" section and flushed at once. An integer is
    // stored in decimal, so 0x203040 becomes "2109504".
    static void Store(const QString& name, const QVariant& value) {
        SettingsStore store;
        store.WriteString(QStringLiteral("Main"), name, value.toString());
        ASSERT_TRUE(store.Flush());
    }
};

TEST_F(StartTest, QualityAndColoursComeFromTheSettings) {
    // "0" for HighQuality selects low quality, and "0" for EnlargeSmall leaves that item
    // unchecked.
    Store(QStringLiteral("HighQuality"), QStringLiteral("0"));
    Store(QStringLiteral("EnlargeSmall"), QStringLiteral("0"));
    // The lowest byte is red, so 0x203040 gives red 0x40, green 0x30 and blue 0x20.
    Store(QStringLiteral("BackColor"), 0x203040);  // red in the lowest byte
    // 0x0000FF puts 0xFF in the lowest, red byte, so the text colour is pure red.
    Store(QStringLiteral("ForeColor"), 0x0000FF);
    TFormQuill form;
    form.show();
    EXPECT_TRUE(form.pmiLowQuality->isChecked());
    EXPECT_FALSE(form.pmiHiQuality->isChecked());
    EXPECT_FALSE(form.pmiEnlargeSmall->isChecked());
    EXPECT_EQ(form.DrawGrid->Color(), QColor(0x40, 0x30, 0x20));
    EXPECT_EQ(form.ForeColor(), QColor(0xFF, 0, 0));
}

// With the switch, showing the window starts a load of the stored folder.
TEST_F(StartTest, OpenLastFolderReopensTheStoredFolderOrDocuments) {
    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"x.jpg"});
    SetProgramArguments({QStringLiteral("quill"), QStringLiteral("-openlastfolder")});
    // The first case stores the existing folder. The second stores a path that does not exist,
    // which opens the documents folder instead.
    for (const QString& stored : {Q(dir.path()), Q(dir.file("gone"))}) {
        Store(QStringLiteral("LastFolder"), stored);
        TFormQuill form;
        QSignalSpy finished(&form, &TFormQuill::LoadFinished);
        form.show();
        ASSERT_TRUE(finished.wait(20000)) << stored.toStdString();
        const QString expected = stored == Q(dir.path()) ? stored : GetDocumentsFolder();
        EXPECT_EQ(quilltest::GuiDriver(form).Folder(), expected);
        EXPECT_EQ(form.edPath->text(), expected);
        // The recent-folder button is disabled once the start load opened a folder.
        EXPECT_FALSE(form.btnRecent->isEnabled());
        // This guards the comparisons above: an empty documents path would make them pass with
        // nothing loaded.
        EXPECT_FALSE(expected.isEmpty());
    }
}

// "quill PATH", as file managers' "Open With" calls it.
TEST_F(StartTest, APathOpensItsFolderAndChoosesThePhoto) {
    quilltest::TempDir dir;
    std::vector<std::string> names;
    // The names run p00.jpg to p39.jpg. The zero pad makes the grid's path order equal their
    // index.
    for (int i = 0; i < 40; ++i) names.push_back((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg");
    gui::WritePhotos(dir, names);
    // The stored last folder is the documents folder, so only the argument can explain where the
    // load goes.
    Store(QStringLiteral("LastFolder"), GetDocumentsFolder());
    const struct {
        QString path;
        QString chosen;
    } cases[] = {{Q(dir.path()), Q(dir.file("p00.jpg"))}, {Q(dir.file("p37.jpg")), Q(dir.file("p37.jpg"))}};
    for (const auto& c : cases) {
        SetProgramArguments({QStringLiteral("quill"), c.path});
        TFormQuill form;
        QSignalSpy finished(&form, &TFormQuill::LoadFinished);
        form.show();
        ASSERT_TRUE(finished.wait(20000)) << c.path.toStdString();
        EXPECT_EQ(quilltest::GuiDriver(form).Folder(), Q(dir.path()));
        EXPECT_EQ(form.edPath->text(), Q(dir.path()));
        EXPECT_EQ(quilltest::GuiDriver(form).ChosenFile(), c.chosen);
        // The chosen file's position in the sorted names is its index in the grid. For p37.jpg
        // that is 37.
        const int index =
            int(std::find(names.begin(), names.end(), QFileInfo(c.chosen).fileName().toStdString()) -
                names.begin());
        // The grid's current row is the row of that index, and it lies in the visible rows: from
        // TopRow up to, but not including, TopRow + RowsInView.
        EXPECT_EQ(form.DrawGrid->Row(), form.DrawGrid->CellOfIndex(size_t(index)).y());
        EXPECT_LE(form.DrawGrid->TopRow(), form.DrawGrid->Row()) << "the chosen photo is in view";
        EXPECT_LT(form.DrawGrid->Row(), form.DrawGrid->TopRow() + form.DrawGrid->RowsInView());
    }
}

TEST_F(StartTest, WithoutTheSwitchTheGridStartsEmpty) {
    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"x.jpg"});
    Store(QStringLiteral("LastFolder"), Q(dir.path()));
    TFormQuill form;
    form.show();
    // The short wait leaves time for any load the start might begin, so the check below can see it
    // if one was started.
    QTest::qWait(50);
    EXPECT_FALSE(quilltest::GuiDriver(form).Loading());
    EXPECT_TRUE(quilltest::GuiDriver(form).Photos().Empty());
    // The stored folder is only remembered for the recent-folder button, not opened.
    EXPECT_EQ(form.RecentFolder, Q(dir.path()));
    // The recent-folder button opens it on demand.
    QSignalSpy finished(&form, &TFormQuill::LoadFinished);
    // Clicking the button loads the remembered folder with its one photo.
    QTest::mouseClick(form.btnRecent, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(quilltest::GuiDriver(form).Photos().Count(), 1u);
}

}  // namespace
