// The photo list's choice: the rules that the grid's clicks and keys rely on.

#include <gtest/gtest.h>

#include "photo_list.h"

namespace {

// Gives each entry only a Path and hands all of them to Assign in one call, so an entry's index
// equals its place in `paths`.
void Fill(quill::PhotoList& list, const QStringList& paths) {
    quill::PhotoList::Entries entries;
    for (const QString& path : paths) {
        TImageEntry entry;
        entry.Path = path;
        entries.push_back(std::move(entry));
    }
    list.Assign(std::move(entries));
}

}  // namespace

TEST(PhotoList, FindsPhotosByPlaceAndPath) {
    quill::PhotoList list;
    Fill(list, {"/f/a.jpg", "/f/b.jpg", "/f/c.jpg"});
    // IndexOf gives -1 for a path that is not in the list; Photo gives nullptr for any index below
    // 0 or at or past the count, which is 3 here.
    EXPECT_EQ(list.IndexOf("/f/b.jpg"), 1);
    EXPECT_EQ(list.IndexOf("/f/x.jpg"), -1);
    EXPECT_EQ(list.Photo(-1), nullptr);
    EXPECT_EQ(list.Photo(3), nullptr);
    ASSERT_NE(list.Photo(2), nullptr);
    EXPECT_EQ(list.Photo(2)->Path, "/f/c.jpg");
    // Once b is removed, c moves from index 2 to 1, so IndexOf answers from the list as it is now
    // and not from the places Fill gave.
    list.RemoveIf([](const TImageEntry& e) { return e.Path == "/f/b.jpg"; });
    EXPECT_EQ(list.IndexOf("/f/c.jpg"), 1);
}

TEST(PhotoList, ChoiceKeepsItsOrderAndPassesOverEmptyPlaces) {
    quill::PhotoList list;
    Fill(list, {"/f/a.jpg", "/f/b.jpg", "/f/c.jpg"});
    int changes = 0;
    // Counts every ChoiceChanged; the expected total of 3 comes from ChooseOnly(2), Choose(0) and
    // Choose(5), while Choose(2) returns false and must not emit.
    QObject::connect(&list, &quill::PhotoList::ChoiceChanged, [&changes] { ++changes; });
    EXPECT_EQ(list.Current(), -1);
    list.ChooseOnly(2);
    EXPECT_TRUE(list.Choose(0));
    EXPECT_FALSE(list.Choose(2));  // chosen already
    // A rectangle over the empty cells after the last photo.
    EXPECT_TRUE(list.Choose(5));
    // Current stays at 2, the place ChooseOnly set, through the later Choose calls. Index 5 counts
    // toward ChosenCount, but ChosenPaths lists only chosen places that hold a photo, in the order
    // they were chosen.
    EXPECT_EQ(list.Current(), 2);
    EXPECT_EQ(list.ChosenCount(), 3u);
    EXPECT_EQ(list.ChosenPaths(), QStringList({"/f/c.jpg", "/f/a.jpg"}));
    EXPECT_EQ(changes, 3);
}

TEST(PhotoList, ToggleNeverLetsTheLastOneGo) {
    quill::PhotoList list;
    Fill(list, {"/f/a.jpg", "/f/b.jpg"});
    list.ChooseOnly(0);
    list.Toggle(1);
    // Toggle(1) appends 1 after 0. Toggle(0) then drops 0, but Toggle(1) on the only chosen index
    // leaves it chosen.
    EXPECT_EQ(list.Chosen(), (std::vector<size_t>{0, 1}));
    list.Toggle(0);
    EXPECT_EQ(list.Chosen(), (std::vector<size_t>{1}));
    list.Toggle(1);
    EXPECT_EQ(list.Chosen(), (std::vector<size_t>{1}));
}

TEST(PhotoList, RangeAddsWhatIsMissingInReadingOrderEitherWay) {
    quill::PhotoList list;
    Fill(list, {"/a", "/b", "/c", "/d", "/e"});
    list.ChooseOnly(2);
    // With 2 chosen, the range 4..1 adds 1, 3 and 4 in ascending order after the existing choice
    // and skips 2, whatever the range's direction.
    list.ChooseRange(4, 1);
    EXPECT_EQ(list.Chosen(), (std::vector<size_t>{2, 1, 3, 4}));
    list.ChooseAll();
    EXPECT_EQ(list.ChosenCount(), 5u);
    list.ClearChoice();
    // ClearChoice returns Current to -1, the same value a list has before anything is chosen.
    EXPECT_EQ(list.Current(), -1);
}
