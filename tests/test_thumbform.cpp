// The thumbnails-per-row dialog, driven like a person would.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Lang.h"
#include "test_support.h"
#include "thumbnails.h"

using namespace quilltest;

namespace {

// Each test gets a shown 800 x 600 owner window at a fixed place and a fresh language object, so
// the dialog has a window to centre over and a language to take.
class ThumbFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.setObjectName("FormQuill");
        owner.setGeometry(100, 80, 800, 600);
        owner.show();
    }

    // Runs the dialog modally, as the main window does, while `person` acts
    // on it; a dialog left open fails the test instead of hanging it.
    int Run(TThumbForm& form, const std::function<void()>& person) {
        // A zero timer fires only once exec() is running its event loop, so `person` acts while
        // the dialog is modal and shown; the check skips acting if the dialog is not visible.
        QTimer::singleShot(0, &form, [&] {
            if (!form.isVisible()) return;
            person();
        });
        bool leftOpen = false;
        // After five seconds this records whether the dialog is still open and ends exec() with
        // -1; because `form` is the context, neither timer runs once the form is destroyed.
        QTimer::singleShot(5000, &form, [&] {
            leftOpen = form.isVisible();
            form.done(-1);
        });
        const int result = form.exec();
        EXPECT_FALSE(leftOpen) << "the dialog was left open";
        return result;
    }

    static void Type(TThumbForm& form, const QString& text) {
        // Selecting all and pressing Delete empties the field first; then each character goes in
        // as its own key press, as a person would type it.
        form.leQty->setFocus();
        form.leQty->selectAll();
        QTest::keyClick(form.leQty, Qt::Key_Delete);
        QTest::keyClicks(form.leQty, text);
    }

    QWidget owner;
    // Handed to each form, which builds its own language object from this one's file (see the last
    // test).
    TLanguage ownerLanguage;
};

TEST_F(ThumbFormTest, OpensWithTheCurrentNumberAndTakesSeven) {
    TThumbForm form(&owner, &ownerLanguage);
    // The spin box holds the number, and the line edit shows it when the dialog opens.
    form.udQty->setValue(5);
    QString shown;
    QPoint centre;
    const int result = Run(form, [&] {
        shown = form.leQty->text();
        // Taken inside the callback, while the dialog is shown and placed.
        centre = form.geometry().center();
        Type(form, "7");
        QTest::mouseClick(form.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(shown, "5");
    // The typed 7 reaches the spin box only through OK.
    EXPECT_EQ(form.udQty->value(), 7);
    // Centred over its owner.
    EXPECT_LE((centre - owner.geometry().center()).manhattanLength(), 2);
}

TEST_F(ThumbFormTest, CancelEscapeAndClosingRejectTheDialog) {
    // Three ways to leave without OK, each tried on a fresh form after typing 9.
    const std::pair<const char*, std::function<void(TThumbForm&)>> ways[] = {
        {"Cancel button", [](TThumbForm& f) { QTest::mouseClick(f.btnCancel, Qt::LeftButton); }},
        {"Escape", [](TThumbForm& f) { QTest::keyClick(f.leQty, Qt::Key_Escape); }},
        {"window closed", [](TThumbForm& f) { f.close(); }},
    };
    for (const auto& [what, action] : ways) {
        SCOPED_TRACE(what);
        TThumbForm form(&owner, &ownerLanguage);
        form.udQty->setValue(5);
        // In C++17 a lambda cannot capture a structured binding, so `action` is copied in with an
        // init-capture.
        const int result = Run(form, [&, action = action] {
            Type(form, "9");
            action(form);
        });
        EXPECT_EQ(result, QDialog::Rejected);
    }
}

// Whatever is typed or pressed, OK reports a number from 1 to 20: a typed
// number outside the range is brought into it, never cut to its first digit.
TEST_F(ThumbFormTest, TheNumberStaysWithinOneToTwenty) {
    // One run: the spin box's value on opening, the text typed (nullptr: none), a key pressed
    // afterwards, and the number expected after OK.
    struct Case {
        int start;
        const char* typed;
        Qt::Key key;  // pressed after typing (Qt::Key_unknown: none)
        int expected;
    };
    // For example, "21" gives 20 and not its first digit 2, "-3" gives 3 because the minus is
    // refused, "abc" and "" keep the opening 5, and Up at 20 or Down at 1 stays put.
    const Case cases[] =
        {
            {5, "20", Qt::Key_unknown, 20},     {5, "1", Qt::Key_unknown, 1},
            {5, "21", Qt::Key_unknown, 20},     {5, "25", Qt::Key_unknown, 20},
            {5, "100", Qt::Key_unknown, 20},    {5, "25", Qt::Key_Return, 20},
            {5, "0", Qt::Key_unknown, 1},       {5, "-3", Qt::Key_unknown, 3},  // the sign is refused
            {5, "abc", Qt::Key_unknown, 5},     {5, "", Qt::Key_unknown, 5},
            {5, "20", Qt::Key_Up, 20},          {5, "1", Qt::Key_Down, 1},
            {0, nullptr, Qt::Key_unknown, 1},  // opened with numbers outside the range
            {21, nullptr, Qt::Key_unknown, 20}, {-1, nullptr, Qt::Key_unknown, 1},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " then \"" << (c.typed ? c.typed : "") << "\"");
        TThumbForm form(&owner, &ownerLanguage);
        // In the last three cases this sets a value outside 1 to 20, which OK must bring into
        // range: 0 and -1 give 1, and 21 gives 20.
        form.udQty->setValue(c.start);
        const int result = Run(form, [&] {
            if (c.typed) Type(form, c.typed);
            if (c.key != Qt::Key_unknown) QTest::keyClick(form.leQty, c.key);
            QTest::mouseClick(form.btnOk, Qt::LeftButton);
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(form.udQty->value(), c.expected);
        // The line edit must show the same number as the spin box, not the raw typed text.
        EXPECT_EQ(form.leQty->text(), QString::number(c.expected));
    }
}

TEST_F(ThumbFormTest, ShowsTheRange) {
    TThumbForm form(&owner, &ownerLanguage);
    ASSERT_NE(form.lblRange, nullptr);
    // Checks only that both bounds appear somewhere in the label's text.
    EXPECT_TRUE(form.lblRange->text().contains("1") && form.lblRange->text().contains("20"));
}

TEST_F(ThumbFormTest, SpeaksTheOwnersLanguage) {
    TempDir dir;
    const std::string file = dir.file("deutsch.lng");
    // Entries under [Translations] are keyed by form, control and property.
    const std::string text =
        "[Translations]\n"
        "ThumbForm.Caption=Miniaturansichten pro Zeile\n"
        "ThumbForm.btnOk.Caption=&OK\n"
        "ThumbForm.btnCancel.Caption=&Abbrechen\n";
    WriteBytes(file, Bytes(text.begin(), text.end()));

    struct Case {
        QString languageFile;
        QString title, ok, cancel;
    };
    // An empty file name gives the built-in English texts; the German file changes the title and
    // Cancel but keeps "&OK".
    const Case cases[] = {
        {QString(), "Thumbnails in Row", "&OK", "&Cancel"},
        {QString::fromStdString(file), "Miniaturansichten pro Zeile", "&OK", "&Abbrechen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The file is set on the owner's language before the form is built, and the form's texts
        // are checked right after.
        ownerLanguage.setLanguageFile(c.languageFile);
        TThumbForm form(&owner, &ownerLanguage);
        EXPECT_EQ(form.windowTitle(), c.title);
        EXPECT_EQ(form.lblQty->text(), c.title);  // the label repeats the title
        EXPECT_EQ(form.btnOk->text(), c.ok);
        EXPECT_EQ(form.btnCancel->text(), c.cancel);
        // Its own language object, with the owner's file.
        ASSERT_NE(form.Language, nullptr);
        EXPECT_NE(form.Language, &ownerLanguage);
        EXPECT_EQ(form.Language->LanguageFile(), c.languageFile);
    }
}

}  // namespace
