// The window's thumbnails through the picture store: the cells in view
// first, pixels only for the cells in view and a margin, no photo decoded
// again to redraw, and the truth shown whatever happened to the photos or
// to the cache between two loads.
#ifndef _WIN32
#include <sys/mount.h>
#endif
#include <sys/stat.h>

#include <QAction>
#include <filesystem>
#include <functional>

#include "common.h"
#include "file_ops.h"
#include "native_path.h"
#include "test_gui_support.h"
#include "thumbnail_store.h"

namespace {

using gui::FormFixture;
using gui::Q;

std::vector<std::string> Numbered(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("img" + std::to_string(1000 + i) + ".jpg");
    return names;
}

// The photos read to make pictures while `f` runs.
uint64_t Reads(const std::function<void()>& f) {
    const uint64_t before = quill::PhotoReadCount();
    f();
    return quill::PhotoReadCount() - before;
}

// Loads `folder` in a window of its own and waits for the end.
bool LoadIn(TFormQuill& form, const std::string& folder) {
    QSignalSpy finished(&form, &TFormQuill::LoadFinished);
    form.LoadFolder(Q(folder));
    return finished.count() > 0 || finished.wait(60000);
}

// The image indices of the cells in view.
std::vector<size_t> CellsInView(const TFormQuill& form) {
    const TDrawGrid* grid = form.DrawGrid;
    const size_t first = size_t(grid->IndexOfCell(0, grid->TopRow()));
    const size_t last =
        std::min(form.Images().Count(), size_t(grid->IndexOfCell(0, grid->TopRow() + grid->RowsInView())));
    std::vector<size_t> cells;
    for (size_t i = first; i < last; ++i) cells.push_back(i);
    return cells;
}

bool ViewHasPixels(const TFormQuill& form) {
    for (const size_t i : CellsInView(form))
        if (!form.Images().At(i).Thumbnail) return false;
    return true;
}

class PicturesTest : public FormFixture {
protected:
    // Runs `act` and waits for the load it starts and the pixels of the view.
    void RunLoad(const std::function<void()>& act) {
        QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
        act();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(60000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return ViewHasPixels(*form); }, 10000));
    }
    QSize ThumbSize(size_t index) const {
        const TGPBitmapEx* thumb = Driver().Photos().At(index).Thumbnail.get();
        return thumb ? thumb->Image().size() : QSize();
    }
};

// A folder large enough that a load takes a while.
class BigFolderTest : public PicturesTest {
protected:
    void SetUp() override {
        PicturesTest::SetUp();
        gui::WritePhotos(dir, Numbered(kFiles), 320, 240);
    }

    // The order in which the files' results come in during a load;
    // `meanwhile` runs right after the load starts.
    std::vector<size_t> LoadRecordingOrder(const std::function<void()>& meanwhile) {
        QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
        form->LoadFolder(Q(dir.path()));
        std::vector<size_t> order;
        TAsyncProgressWindowThumb* load = form->RunningLoad();
        if (!load) return order;
        auto take = load->OnThumbnail;
        load->OnThumbnail = [&order, take](int index, quill::ObtainedThumbnail result) {
            order.push_back(size_t(index));
            take(index, std::move(result));
        };
        meanwhile();
        if (finished.count() == 0) finished.wait(60000);
        return order;
    }
    static size_t Position(const std::vector<size_t>& order, size_t index) {
        return size_t(std::find(order.begin(), order.end(), index) - order.begin());
    }

    static constexpr int kFiles = 300;
    quilltest::TempDir dir;
};

TEST_F(BigFolderTest, TheCellsInViewComeFirst) {
    std::vector<size_t> view;
    const std::vector<size_t> order = LoadRecordingOrder([&] {
        view = CellsInView(*form);
        // Sorted and sized at once: every file has its cell from the start.
        EXPECT_EQ(Driver().Photos().Count(), size_t(kFiles));
        EXPECT_EQ(form->DrawGrid->RowCount(), kFiles / form->DrawGrid->ColCount());
        EXPECT_EQ(Driver().Photos().At(0).Path, Q(dir.file("img1000.jpg")));
    });
    ASSERT_EQ(order.size(), size_t(kFiles));
    ASSERT_FALSE(view.empty());
    // In list order on a few threads: none much later than its place (a
    // thread held up by the machine lets the others overtake it).
    for (const size_t i : view) EXPECT_LT(Position(order, i), view.size() + kFiles / 10) << i;
}

TEST_F(BigFolderTest, AScrollDuringTheLoadMovesTheCellsInViewAhead) {
    std::vector<size_t> view;
    const std::vector<size_t> order = LoadRecordingOrder([&] {
        EXPECT_EQ(QApplication::activeWindow(), form.get()) << "the progress window leaves the grid in use";
        form->DrawGrid->setFocus();
        QTest::keyClick(form->DrawGrid, Qt::Key_Down);
        EXPECT_EQ(form->DrawGrid->Row(), 1);
        form->DrawGrid->setTopRow(40);
        view = CellsInView(*form);
    });
    ASSERT_EQ(order.size(), size_t(kFiles));
    ASSERT_FALSE(view.empty());
    ASSERT_GE(view.front(), size_t(200));
    // In list order they would come at 200 and later.
    for (const size_t i : view) EXPECT_LT(Position(order, i), size_t(kFiles / 4)) << i;
    // The end of the load keeps the view where it was scrolled, and selects the first cell.
    EXPECT_EQ(form->DrawGrid->TopRow(), 40);
    EXPECT_EQ(form->SelectedIndex(), 0);
}

TEST_F(BigFolderTest, OnlyTheCellsInViewAndAMarginHoldPixels) {
    ASSERT_TRUE(Load(dir.path()));
    const size_t cols = size_t(form->DrawGrid->ColCount());
    const auto expectBounded = [&] {
        const auto [first, last] = form->PixelRange();
        const size_t rows = size_t(form->DrawGrid->RowsInView());
        EXPECT_LE(last - first, (1 + 2 * TFormQuill::kPixelMarginScreens) * rows * cols);
        EXPECT_LT(last - first, size_t(kFiles) / 2) << "the folder must be larger than the range";
        for (size_t i = 0; i < Driver().Photos().Count(); ++i) {
            if (Driver().Photos().At(i).Thumbnail) {
                EXPECT_TRUE(i >= first && i < last) << i;
            }
        }
    };
    ASSERT_TRUE(QTest::qWaitFor([this] { return ViewHasPixels(*form); }, 10000));
    expectBounded();

    // Scrolled far: the pixels come back from the store, no photo is read.
    for (const int top : {40, 0}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(Reads([&] {
                      form->DrawGrid->setTopRow(top);
                      ASSERT_TRUE(QTest::qWaitFor([this] { return ViewHasPixels(*form); }, 10000));
                  }),
                  0u);
        expectBounded();
    }
}

TEST_F(BigFolderTest, ClosingDuringALoadLosesNothing) {
    form->LoadFolder(Q(dir.path()));
    ASSERT_TRUE(form->close());
    const size_t done = Driver().Photos().Count();
    EXPECT_LT(done, size_t(kFiles));
    form = std::make_unique<TFormQuill>();
    form->show();
    // The photos done before the close are not read again.
    EXPECT_EQ(Reads([&] { ASSERT_TRUE(Load(dir.path())); }), kFiles - done);
    EXPECT_EQ(Driver().Photos().Count(), size_t(kFiles));
}

TEST_F(BigFolderTest, ACancelledLoadSaysTheListIsIncomplete) {
    form->LoadFolder(Q(dir.path()));
    ASSERT_TRUE(form->RunningLoad());
    QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
    form->RunningLoad()->Cancel();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_LT(Driver().Photos().Count(), size_t(kFiles));
    EXPECT_EQ(Driver().Status(0), QStringLiteral("The list is incomplete: the load was cancelled."));
    // The next load is whole again.
    ASSERT_TRUE(Load(dir.path()));
    EXPECT_EQ(Driver().Photos().Count(), size_t(kFiles));
    EXPECT_EQ(Driver().Status(0), QStringLiteral("320 x 240"));
}

// Photos larger than a cell: their stored pictures cover cells up to 400 pixels.
TEST_F(PicturesTest, RedrawsFromTheStoreWithoutDecodingAnyPhoto) {
    quilltest::TempDir dir;
    gui::WritePhotos(dir, Numbered(8), 1200, 900);
    ASSERT_TRUE(Load(dir.path()));
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"refresh", [&] { form->pmiRefresh->trigger(); }},
        {"a larger window",
         [&] {
             form->resize(form->width() + 120, form->height() + 80);
             QCoreApplication::processEvents();
             form->RebuildGrid();
         }},
        {"4 per row",
         [&] {
             form->DrawGrid->setColCount(4);
             form->RebuildGrid();
         }},
        {"new colours",
         [&] {
             form->DrawGrid->setColor(Qt::darkBlue);
             form->SetForeColor(Qt::yellow);
             form->RebuildGrid();
         }},
        {"enlarge small off",
         [&] {
             form->pmiEnlargeSmall->trigger();
             form->pmiRefresh->trigger();
         }},
        {"low quality",
         [&] {
             form->pmiLowQuality->trigger();
             form->pmiRefresh->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reads([&] { RunLoad(c.act); }), 0u);
        EXPECT_EQ(ThumbSize(0), ThumbnailSize(1200, 900, form->ThumbnailSettings()));
        EXPECT_EQ(Driver().Photos().Count(), 8u);
    }
    // Cells larger than the pictures: each photo is read once more, then no more.
    EXPECT_EQ(Reads([&] {
                  RunLoad([&] {
                      form->DrawGrid->setColCount(1);
                      form->RebuildGrid();
                  });
              }),
              8u);
    EXPECT_GT(ThumbSize(0).width(), 400);
    EXPECT_EQ(Reads([&] { RunLoad([&] { form->pmiRefresh->trigger(); }); }), 0u);
}

TEST_F(PicturesTest, ShowsWhatChangedOnDiskBetweenTwoLoads) {
    struct Case {
        const char* name;
        std::function<void(const quilltest::TempDir&)> change;
        QStringList names;
        uint64_t reads;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"deleted",
         [](const quilltest::TempDir& d) { std::filesystem::remove(d.file("b.jpg")); },
         {"a.jpg", "c.jpg"},
         0,
         [] {}},
        {"replaced",
         [](const quilltest::TempDir& d) {
             quilltest::WriteBytes(d.file("b.jpg"), gui::Photo(72, 96, 0, 9));
         },
         {"a.jpg", "b.jpg", "c.jpg"},
         1,
         [this] { EXPECT_GT(ThumbSize(1).height(), ThumbSize(1).width()); }},
        {"turned by another program",
         [](const quilltest::TempDir& d) {
             quilltest::WriteBytes(d.file("b.jpg"), gui::Photo(64, 48, 6, 2));
         },
         {"a.jpg", "b.jpg", "c.jpg"},
         1,
         [this] { EXPECT_EQ(Driver().Photos().At(1).Orientation, quill::Orientation::RotateRight); }},
        {"no photo any more",
         [](const quilltest::TempDir& d) {
             quilltest::WriteBytes(d.file("b.jpg"), {'t', 'e', 'x', 't'});
         },
         {"a.jpg", "c.jpg"},
         1,
         [] {}},
        {"added",
         [](const quilltest::TempDir& d) { quilltest::WriteBytes(d.file("d.jpg"), gui::Photo(64, 48)); },
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
         1,
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quilltest::TempDir dir;
        gui::WritePhotos(dir, {"a.jpg", "b.jpg", "c.jpg"});
        ASSERT_TRUE(Load(dir.path()));
        c.change(dir);
        EXPECT_EQ(Reads([&] { ASSERT_TRUE(Load(dir.path())); }), c.reads);
        EXPECT_EQ(GridNames(), c.names);
        EXPECT_EQ(Driver().Status(1), QStringLiteral("%1 file(s)").arg(c.names.size()));
        c.check();
    }
}

// The EXIF dialog's reset keeps the file's size, time and inode: only the
// window can tell the store.
TEST_F(PicturesTest, AnOrientationResetKeepingTheTimeIsStoredAtOnce) {
    quilltest::TempDir dir;
    quilltest::WriteBytes(dir.file("turned.jpg"), gui::Photo(64, 48, 6));
    ASSERT_TRUE(Load(dir.path()));
    ASSERT_EQ(Driver().Photos().At(0).Orientation, quill::Orientation::RotateRight);
    quill::FileTimes times;
    ASSERT_TRUE(quill::ReadFileTimes(dir.file("turned.jpg"), times));
    WriteExifOrientation(Q(dir.file("turned.jpg")), quill::Orientation::Normal, &times);
    form->RefreshThumbnail(Q(dir.file("turned.jpg")));
    EXPECT_EQ(Driver().Photos().At(0).Orientation, quill::Orientation::Normal);
    EXPECT_EQ(Reads([&] { ASSERT_TRUE(Load(dir.path())); }), 0u);
    EXPECT_EQ(Driver().Photos().At(0).Orientation, quill::Orientation::Normal);
}

// 20,000 files with a photo's name that hold none: the load ends showing
// nothing, and the next one reads none of them.
TEST_F(PicturesTest, AFolderOfFilesThatAreNoPhotosIsReadOnce) {
    quilltest::TempDir dir;
    for (int i = 0; i < 20000; ++i)
        quilltest::WriteBytes(dir.file("f" + std::to_string(100000 + i) + ".jpg"),
                              i % 2 ? quilltest::Bytes{'n', 'o'} : quilltest::Bytes{});
    EXPECT_EQ(Reads([&] { ASSERT_TRUE(Load(dir.path(), 240000)); }), 20000u);
    EXPECT_TRUE(Driver().Photos().Empty());
    EXPECT_EQ(Driver().Status(1), QStringLiteral("0 file(s)"));
    EXPECT_EQ(Reads([&] { ASSERT_TRUE(Load(dir.path(), 240000)); }), 0u);
    EXPECT_TRUE(Driver().Photos().Empty());
}

TEST(TwoWindows, LoadTheSameFolderAtOnce) {
    quilltest::TempDir dir;
    gui::WritePhotos(dir, Numbered(60), 320, 240);
    TFormQuill first, second;
    first.show();
    second.show();
    QSignalSpy firstDone(&first, &TFormQuill::LoadFinished), secondDone(&second, &TFormQuill::LoadFinished);
    first.LoadFolder(Q(dir.path()));
    second.LoadFolder(Q(dir.path()));
    ASSERT_TRUE(firstDone.count() > 0 || firstDone.wait(60000));
    ASSERT_TRUE(secondDone.count() > 0 || secondDone.wait(60000));
    for (TFormQuill* form : {&first, &second}) {
        const quilltest::GuiDriver driver(*form);
        ASSERT_EQ(driver.Photos().Count(), 60u);
        for (size_t i = 0; i < 60; ++i) {
            EXPECT_EQ(driver.Photos().At(i).Path, Q(dir.file(Numbered(60)[i])));
            EXPECT_EQ(driver.Photos().At(i).State, quill::PhotoState::Ready);
        }
        EXPECT_TRUE(QTest::qWaitFor([form] { return ViewHasPixels(*form); }, 10000));
        EXPECT_EQ(driver.Status(0), QStringLiteral("320 x 240")) << "no cache problem";
    }
    // Between them every picture was stored.
    EXPECT_EQ(Reads([&] { ASSERT_TRUE(LoadIn(first, dir.path())); }), 0u);
}

// Whatever the cache file is, the window shows the photos, says what is
// wrong once, and keeps the pictures it made for the next load.
class FaultyCacheTest : public ::testing::Test {
protected:
    void TearDown() override {
        Unmount();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A small file system of its own at the cache's folder; false where none
    // can be mounted (always on Windows, which has no such mounts).
    bool MountTmpfs(const char* options) {
        std::filesystem::create_directories(folder);
#ifdef _WIN32
        (void)options;
        return false;
#else
        return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
#endif
    }
    bool RemountReadOnly() {
#ifdef _WIN32
        return false;
#else
        return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
#endif
    }
    void Unmount() {
#ifndef _WIN32
        ::umount2(folder.c_str(), MNT_DETACH);
#endif
    }
    bool MakeFifo() {
#ifdef _WIN32
        return false;
#else
        return ::mkfifo(path.c_str(), 0600) == 0;
#endif
    }
    // Whatever room is left goes to the file at `filler`.
    static bool FillDisk(const std::string& filler) {
        FILE* file = std::fopen(filler.c_str(), "wb");
        if (!file) return false;
        const std::vector<char> block(4096, 0);
        size_t written = 0;
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) written += block.size();
        std::fclose(file);  // fails: the disk is full
        return written > 0;
    }

    const std::string path = quill::NativePath(quill::ThumbnailCache::DefaultPath());
    const std::string folder = std::filesystem::path(path).parent_path().string();
};

TEST_F(FaultyCacheTest, NeverStopsALoad) {
    quilltest::TempDir photos;
    gui::WritePhotos(photos, {"a.jpg", "b.jpg", "c.jpg"});
    const auto filled = [this] {
        quill::ThumbnailCache cache(QString::fromStdString(path));
        quill::CachedThumbnail entry;
        entry.picture = QByteArray(4000, 'x');
        for (int i = 0; i < 200; ++i) cache.Store("/x/" + std::to_string(i), {1, 2, 3}, entry);
    };
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        QString told;
        std::function<void()> afterOpen = [] {};
    };
    const Case cases[] = {
        {"garbage",
         [this] {
             quilltest::WriteBytes(path, quilltest::Bytes(5000, 0x5A));
             return true;
         },
         "The thumbnail cache was damaged and has been made anew: "},
        {"truncated",
         [&] {
             filled();
             quilltest::Bytes bytes = quilltest::ReadBytes(path);
             bytes.resize(bytes.size() / 3);
             quilltest::WriteBytes(path, bytes);
             std::filesystem::remove(path + "-wal");
             return true;
         },
         "The thumbnail cache was damaged and has been made anew: "},
        {"FIFO", [this] { return MakeFifo(); }, "The thumbnail cache cannot be used: "},
        {"read-only",
         [&] {
             if (!MountTmpfs("size=1m")) return false;
             filled();
             return RemountReadOnly();
         },
         "The thumbnail cache cannot be written: "},
        // Filled up once the window has opened the cache.
        {"full disk", [this] { return MountTmpfs("size=256k"); },
         "The disk of the thumbnail cache is full: ", [this] { ASSERT_TRUE(FillDisk(folder + "/filler")); }},
    };
    std::string notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unmount();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (!c.make()) {
            notMade += std::string(" ") + c.name;
            continue;
        }
        TFormQuill form;
        form.show();
        c.afterOpen();
        ASSERT_TRUE(LoadIn(form, photos.path()));
        ASSERT_EQ(form.Images().Count(), 3u);
        EXPECT_TRUE(quilltest::GuiDriver(form).Status(0).startsWith(c.told))
            << quilltest::GuiDriver(form).Status(0).toStdString();
        EXPECT_EQ(Reads([&] { ASSERT_TRUE(LoadIn(form, photos.path())); }), 0u);
        EXPECT_EQ(form.Images().Count(), 3u);
        EXPECT_EQ(quilltest::GuiDriver(form).Status(0), QStringLiteral("64 x 48")) << "told once";
    }
    if (!notMade.empty()) GTEST_SKIP() << "cases that cannot be made here:" << notMade;
}

}  // namespace
