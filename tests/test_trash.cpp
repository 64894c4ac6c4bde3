// Moving photos to the desktop trash, with the trash inside the test's own
// data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "test_support.h"
#include "trash.h"

using namespace quilltest;
namespace fs = std::filesystem;

namespace {

// Points XDG_DATA_HOME at `dataHome` and runs in a folder of its own, where a
// misplaced "files" folder would show up; both are restored afterwards.
class TrashTest : public ::testing::Test {
protected:
    void UseDataHome(const std::string& dataHome) { setenv("XDG_DATA_HOME", dataHome.c_str(), 1); }
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        oldCurrent_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(current.path())));
        UseDataHome(data.file("share"));
    }
    void TearDown() override {
        setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
        QDir::setCurrent(oldCurrent_);
    }
    std::string Photo(const TempDir& dir, const std::string& name, const std::string& content) {
        WriteBytes(dir.file(name), Bytes(content.begin(), content.end()));
        return dir.file(name);
    }
    std::string TrashFiles() const { return HomeTrashFolder().toStdString() + "/files"; }
    // What the trash holds, by content.
    std::multiset<std::string> TrashedContents() const {
        std::multiset<std::string> contents;
        for (const auto& entry : fs::directory_iterator(TrashFiles())) {
            const Bytes bytes = ReadBytes(entry.path().string());
            contents.insert(std::string(bytes.begin(), bytes.end()));
        }
        return contents;
    }
    bool CurrentFolderEmpty() const { return fs::is_empty(current.path()); }

    TempDir photos, data, current;

private:
    std::string oldDataHome_;
    QString oldCurrent_;
};

TEST_F(TrashTest, MovesTheFileIntoTheTrashEvenWhenTheDataFolderIsMissing) {
    struct Case {
        const char* what;
        std::string dataHome;
    };
    const Case cases[] = {
        {"data folder exists", data.path()},
        {"data folder missing", data.file("not/yet/there")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseDataHome(c.dataHome);
        ASSERT_TRUE(HomeTrashFolder().startsWith(QString::fromStdString(c.dataHome)));
        const std::string photo = Photo(photos, "beach.jpg", c.what);

        QString error;
        ASSERT_TRUE(MoveToTrash(QString::fromStdString(photo), &error)) << error.toStdString();

        EXPECT_FALSE(fs::exists(photo));
        EXPECT_EQ(ReadBytes(TrashFiles() + "/beach.jpg"), Bytes(c.what, c.what + strlen(c.what)));
        const QString info = HomeTrashFolder() + "/info/beach.jpg.trashinfo";
        QFile infoFile(info);
        ASSERT_TRUE(infoFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(infoFile.readAll().contains("Path=" + QFile::encodeName(QString::fromStdString(photo))));
        EXPECT_TRUE(CurrentFolderEmpty());
    }
}

TEST_F(TrashTest, KeepsTwoFilesOfTheSameName) {
    TempDir other;
    const std::string first = Photo(photos, "IMG_0001.jpg", "first");
    const std::string second = Photo(other, "IMG_0001.jpg", "second");

    EXPECT_TRUE(MoveToTrash(QString::fromStdString(first), nullptr));
    EXPECT_TRUE(MoveToTrash(QString::fromStdString(second), nullptr));

    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(TrashedContents(), (std::multiset<std::string>{"first", "second"}));
}

TEST_F(TrashTest, AFileThatDoesNotExistIsReported) {
    const QString missing = QString::fromStdString(photos.file("gone.jpg"));
    QString error;
    EXPECT_FALSE(MoveToTrash(missing, &error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    EXPECT_TRUE(CurrentFolderEmpty());
}

// A data folder that cannot be created must not send the photo elsewhere.
TEST_F(TrashTest, ATrashThatCannotBeMadeLeavesThePhotoInPlace) {
    const std::string blocker = Photo(data, "plain-file", "not a folder");
    UseDataHome(blocker + "/share");
    const std::string photo = Photo(photos, "keep.jpg", "unchanged");

    QString error;
    EXPECT_FALSE(MoveToTrash(QString::fromStdString(photo), &error));

    EXPECT_EQ(ReadBytes(photo), Bytes({'u', 'n', 'c', 'h', 'a', 'n', 'g', 'e', 'd'}));
    EXPECT_TRUE(error.contains("keep.jpg")) << error.toStdString();
    EXPECT_TRUE(CurrentFolderEmpty());
}

}  // namespace
