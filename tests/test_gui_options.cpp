// The options menu: thumbnails per row, colours, about, web site, and the
// Language submenu.
#include <QAction>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QUrl>

#include "Lang.h"
#include "test_gui_opts_support.h"
#include "thumbnails.h"

namespace {

using opts::Q;

// The fixture adds nothing to StoredFormTest; it only names these tests.
class OptionsTest : public opts::StoredFormTest {};

// What the thumbnails-per-row dialog does with the number, and how it ends.
struct ThumbsCase {
    const char* name;
    // The typed text replaces the whole number field; when it is null the dialog is answered with
    // the value it opened with.
    const char* typed;  // nullptr: leave the number as it opens
    bool ok;
    // Any value of 0 or below means the result is not pinned down, and only the range 1 to 20 is
    // checked.
    int expected;
};

TEST_F(OptionsTest, ThumbnailsPerRowDialog) {
    const ThumbsCase cases[] = {
        {"seven", "7", true, 7},          {"cancel", "7", false, 5}, {"unchanged", nullptr, true, 5},
        {"above twenty", "25", true, -1}, {"zero", "0", true, -1},
    };
    Open();
    for (const ThumbsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting to 5 on every pass is what lets opensWith confirm that the dialog starts from
        // the current column count.
        form->DrawGrid->setColCount(5);
        int opensWith = 0;
        opts::WhenModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<TThumbForm*>(widget);
            ASSERT_NE(dialog, nullptr);
            opensWith = dialog->udQty->value();
            if (c.typed) {
                // Selecting everything first makes the typed digits replace the 5 rather than add
                // to it.
                dialog->leQty->selectAll();
                QTest::keyClicks(dialog->leQty, QLatin1String(c.typed));
            }
            (c.ok ? dialog->btnOk : dialog->btnCancel)->click();
        });
        form->pmiThumbsInRow->trigger();
        EXPECT_EQ(opensWith, 5);
        const int count = form->DrawGrid->ColCount();
        if (c.expected > 0) {
            EXPECT_EQ(count, c.expected);
        } else {
            EXPECT_GE(count, 1);
            EXPECT_LE(count, 20);
        }
    }
}

TEST_F(OptionsTest, ColourDialogsOpenWithTheCurrentColourAndSetIt) {
    Open();
    const QColor back = form->DrawGrid->Color(), fore = form->ForeColor();
    // The helper records the colour each dialog opens with, picks 200,10,20, and then accepts or
    // rejects according to ok.
    const auto answer = [](bool ok, QColor* openedWith) {
        opts::WhenModal([ok, openedWith](QWidget* widget) {
            auto* dialog = qobject_cast<QColorDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            *openedWith = dialog->currentColor();
            dialog->setCurrentColor(QColor(200, 10, 20));
            ok ? dialog->accept() : dialog->reject();
        });
    };
    QColor openedWith;
    answer(false, &openedWith);
    form->DrawGrid->setColor(QColor(1, 2, 3));
    form->pmiBackColor->trigger();
    // The background dialog opens with the grid's colour as it stands.
    EXPECT_EQ(openedWith, QColor(1, 2, 3));
    form->DrawGrid->setColor(back);
    EXPECT_EQ(form->DrawGrid->Color(), back);

    answer(true, &openedWith);
    form->pmiBackColor->trigger();
    EXPECT_EQ(form->DrawGrid->Color(), QColor(200, 10, 20));
    // Setting the background leaves the foreground colour untouched.
    EXPECT_EQ(form->ForeColor(), fore);

    answer(true, &openedWith);
    form->pmiForeColor->trigger();
    EXPECT_EQ(openedWith, fore);
    EXPECT_EQ(form->ForeColor(), QColor(200, 10, 20));
}

TEST_F(OptionsTest, AboutShowsTitleVersionAndLicence) {
    Open();
    form->pmiAbout->trigger();
    const std::vector<DialogRequest> shown = dialogs->Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "About");
    EXPECT_EQ(shown[0].icon, DialogIcon::Information);
    const QStringList lines = shown[0].text.split('\n');
    // The text has four lines: the display name, "Version " and the version, a third line that is
    // not empty, and an empty fourth line left by a trailing newline.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QGuiApplication::applicationDisplayName());
    EXPECT_EQ(lines[1], "Version " + GetProgramVersion());
    EXPECT_FALSE(lines[2].isEmpty());
    EXPECT_TRUE(lines[3].isEmpty());
    // The version string is built from the major and minor build numbers joined by a dot.
    EXPECT_EQ(GetProgramVersion(), QStringLiteral("%1.%2").arg(QUILL_VERSION_MAJOR).arg(QUILL_VERSION_MINOR));
}

// QDesktopServices calls the registered handler's method by name through the meta-object system.
// That is why open is a slot and the class needs Q_OBJECT and the moc include at the end of the
// file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// No web site of the project's own: the command opens the documentation
// installed with the program (here in the user's data folder).
TEST_F(OptionsTest, WebSiteOpensTheInstalledDocumentation) {
    Open();
    UrlCatcher catcher;
    // With file, https and http all caught, any attempt to open a page or file is recorded here
    // instead of starting another program.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    // With no README installed, this first trigger opens nothing and shows no message.
    form->pmiWebsite->trigger();  // none installed: nothing opens
    const QString readme =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/doc/quillon/README.md";
    QDir().mkpath(QFileInfo(readme).path());
    // Opening the file for writing creates it empty; the temporary QFile closes it at once.
    QFile(readme).open(QIODevice::WriteOnly);
    form->pmiWebsite->trigger();
    // The file and the handlers are removed before the assertions, so a failing ASSERT cannot
    // leave them in place.
    QFile::remove(readme);
    for (const char* scheme : {"file", "https", "http"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(readme));
    EXPECT_TRUE(dialogs->Requests().empty());
}

// By default the file holds just two empty sections.
void WriteLanguage(const std::string& path, const std::string& text = "[Translations]\n[Messages]\n") {
    quilltest::WriteBytes(path, quilltest::Bytes(text.begin(), text.end()));
}

TEST_F(OptionsTest, LanguageMenuListsEachLanguageOnce) {
    quilltest::TempDir first, second;
    for (const char* name :
         {"english.lng", "deutsch.lng", "\xC3\xA9lan.lng", "my.old.lng", "1st.lng", "notes.txt"})
        WriteLanguage(first.file(name));
    // English.lng differs only in case from english.lng in the first folder.
    for (const char* name : {"English.lng", "suomi.lng"}) WriteLanguage(second.file(name));
    Open();
    // Items added by Open are counted so that the loop checks only what BuildLanguageMenu adds.
    const int before = int(form->pmiLanguage->actions().size());
    // The same folder twice, as the build tree and the data folder may be.
    form->BuildLanguageMenu({Q(first.path()), Q(first.path()) + "/.", Q(second.path()), "/no/such/lang"});
    QStringList captions;
    const QList<QAction*> items = form->pmiLanguage->actions();
    for (int i = before; i < items.size(); ++i) {
        captions.append(items[i]->text());
        // Each item's data indexes form->Languages. The file's name before its first dot must
        // match the caption's, ignoring case.
        EXPECT_EQ(form->Languages.at(items[i]->data().toInt()).section('/', -1).section('.', 0, 0).toLower(),
                  items[i]->text().section('.', 0, 0).toLower());
    }
    // The captions are sorted because the test does not fix the menu order.
    captions.sort();
    // notes.txt is not listed, each name gets a capital first letter, and "my.old" keeps its inner
    // dot. English appears only once even though it is found in two folders and in two spellings
    // of case.
    EXPECT_EQ(captions, QStringList({"1st", "Deutsch", "English", "My.old", "Suomi",
                                     QString::fromUtf8("\xC3\xA9lan")}));
    // The English entry kept is the one from the first folder.
    EXPECT_TRUE(form->Languages.contains(Q(first.file("english.lng"))));
}

// A switch renames the window's commands, the first favourites item and the
// file count; a dialog opened afterwards speaks the new language.
TEST_F(OptionsTest, SwitchingTheLanguageTranslatesEverything) {
    Open({ShippedLanguages()});
    ASSERT_EQ(form->ActionOpen->text(), "View Image");
    QAction* deutsch = LanguageItem("Deutsch");
    ASSERT_NE(deutsch, nullptr);
    deutsch->trigger();
    EXPECT_TRUE(deutsch->isChecked());
    EXPECT_FALSE(LanguageItem("English")->isChecked());
    EXPECT_EQ(form->ActionOpen->text(), "Bild anzeigen");
    EXPECT_EQ(form->pmMru->actions().first()->text(),
              QString::fromUtf8("Aktuellen Ordner hinzuf\xC3\xBCgen"));
    // Status panel 1 shows the file count, and it is translated as well.
    EXPECT_EQ(Driver().Status(1), "0 Datei(en)");

    QString title, label;
    opts::WhenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<TThumbForm*>(widget);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        label = dialog->lblQty->text();
        dialog->reject();
    });
    form->pmiThumbsInRow->trigger();
    EXPECT_EQ(title, "Miniaturansichten pro Zeile");
    // The dialog's title and its label carry the same translated text.
    EXPECT_EQ(label, title);

    LanguageItem("English")->trigger();
    EXPECT_EQ(form->ActionOpen->text(), "View Image");
    EXPECT_EQ(form->pmMru->actions().first()->text(), "Add Current Folder");
}

// Qt's own texts, the buttons of every message box and the standard
// dialogs, follow the chosen language too.
TEST_F(OptionsTest, MessageBoxButtonsSpeakTheChosenLanguage) {
    // The test is skipped when Qt's German base translation file is missing, since the button
    // texts come from it.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    Open({ShippedLanguages()});
    // A new message box is built on every call, so its button texts follow whichever translation
    // is installed at that moment.
    const auto buttons = [] {
        QMessageBox box(QMessageBox::Question, "", "",
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return QStringList{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
                           box.button(QMessageBox::Cancel)->text()};
    };
    LanguageItem("Deutsch")->trigger();
    EXPECT_EQ(buttons(), QStringList({"&Ja", "&Nein", "Abbrechen"}));
    LanguageItem("English")->trigger();
    EXPECT_EQ(buttons(), QStringList({"&Yes", "&No", "Cancel"}));
}

}  // namespace

#include "test_gui_options.moc"
