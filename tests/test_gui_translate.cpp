// Translating the window's components from language files.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>

#include "Lang.h"
#include "errors.h"
#include "test_gui_support.h"

namespace {

using gui::FormFixture;
using gui::Q;

void WriteText(const std::string& path, const std::string& text) {
    quilltest::WriteBytes(path, quilltest::Bytes(text.begin(), text.end()));
}

class TranslateTest : public FormFixture {
protected:
    void Use(const std::string& file) {
        form->Language->setLanguageFile(Q(file));
        form->Language->Translate();
    }
    quilltest::TempDir dir;
};

TEST_F(TranslateTest, RegistersTheFortySixPathsInOrder) {
    const QStringList& paths = form->Language->Properties();
    ASSERT_EQ(paths.size(), 46);
    EXPECT_EQ(paths.first(), QStringLiteral("FormQuill.ActionOpen.Caption"));
    EXPECT_EQ(paths[1], QStringLiteral("FormQuill.ActionOpen.Hint"));
    EXPECT_EQ(paths[40], QStringLiteral("FormQuill.pmiConfirmAutoRotation.Caption"));
    // The names assistive technology reads come last.
    EXPECT_EQ(paths.last(), QStringLiteral("FormQuill.StatusBar.AccessibleName"));
    EXPECT_EQ(paths.indexOf(QStringLiteral("FormQuill.btnRecent.Hint")), 31);
    EXPECT_EQ(paths.indexOf(QStringLiteral("FormQuill.ActionViewer.Caption")), 39);
}

TEST_F(TranslateTest, SetsCaptionsAndHintsAndSkipsEmptyValues) {
    WriteText(dir.file("de.lng"),
              "[Translations]\n"
              "formquill.ACTIONOPEN.caption=Bild ansehen\n"  // other letter case
              "FormQuill.ActionOpen.Hint=Eingabetaste\n"
              "FormQuill.btnBrowse.Caption=\n"  // empty: keeps the text
              "FormQuill.cbSubFolders.Caption=Unterordner\n"
              "FormQuill.btnRecent.Hint=Letzter Ordner\n"
              "FormQuill.pmiHiQuality.Caption=Hohe Qualit\xC3\xA4t\n"
              "FormQuill.tbFavorites.Caption=Favoriten\n"
              "FormQuill.ActionRename.Caption=&Umbenennen...\n"
              "FormQuill.DrawGrid.AccessibleName=Fotos\n");
    Use(dir.file("de.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bild ansehen"));
    EXPECT_EQ(form->tbViewImage->text(), QStringLiteral("Bild ansehen"));  // the button follows its action
    EXPECT_EQ(form->ActionOpen->toolTip(), QStringLiteral("Eingabetaste"));
    EXPECT_EQ(form->btnBrowse->text(), QStringLiteral("Browse..."));
    EXPECT_EQ(form->cbSubFolders->text(), QStringLiteral("Unterordner"));
    EXPECT_EQ(form->btnRecent->toolTip(), QStringLiteral("Letzter Ordner"));
    EXPECT_EQ(form->pmiHiQuality->text(), QString::fromUtf8("Hohe Qualit\xC3\xA4t"));
    EXPECT_EQ(form->tbFavorites->text(), QStringLiteral("Favoriten"));
    EXPECT_EQ(form->ActionRename->text(), QStringLiteral("&Umbenennen..."));
    EXPECT_EQ(form->ActionRename->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->DrawGrid)->text(QAccessible::Name),
              QStringLiteral("Fotos"));
    // Not registered: keeps its text.
    EXPECT_EQ(form->ActionRotateLeft->text(), QStringLiteral("Rotate Left"));

    // Translating twice gives the same texts.
    Use(dir.file("de.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bild ansehen"));
}

TEST_F(TranslateTest, SwitchingFilesKeepsWhatTheNewFileLacks) {
    WriteText(
        dir.file("a.lng"),
        "[Translations]\nFormQuill.ActionOpen.Caption=Voir\nFormQuill.ActionDelete.Caption=Supprimer\n");
    WriteText(dir.file("b.lng"), "[Translations]\nFormQuill.ActionOpen.Caption=Bekijken\n");
    Use(dir.file("a.lng"));
    Use(dir.file("b.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bekijken"));
    EXPECT_EQ(form->ActionDelete->text(), QStringLiteral("Supprimer"));
    // A missing file changes nothing.
    Use(dir.file("missing.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bekijken"));
}

TEST_F(TranslateTest, OnTranslateSeesTheOldTextAndMaySetAnother) {
    WriteText(dir.file("x.lng"), "[Translations]\nFormQuill.ActionDelete.Caption=Weg\n");
    QStringList seen;
    form->Language->OnTranslate = [&](TLanguage*, QObject* component, const QString& property,
                                      const QString& oldValue, QString& newValue) {
        seen << component->objectName() + QLatin1Char('.') + property + QLatin1Char('=') + oldValue;
        newValue = newValue.toUpper();
    };
    Use(dir.file("x.lng"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("ActionDelete.Caption=Delete")});
    EXPECT_EQ(form->ActionDelete->text(), QStringLiteral("WEG"));
}

TEST_F(TranslateTest, OddPathsNeitherMatchWronglyNorStopTheOthers) {
    TLanguage& language = *form->Language;
    language.setProperties({
        QStringLiteral("FormQuill.NoSuchThing.Caption"),
        QStringLiteral("NoSuchForm.ActionOpen.Caption"),
        QStringLiteral("FormQuill. ActionRotateLeft .Caption"),  // blanks around the names
        QStringLiteral("FormQuill.ActionOpen.NoSuchProperty"),
        QStringLiteral("   "),
        QStringLiteral("FormQuill.ActionDelete.Caption"),
    });
    WriteText(dir.file("y.lng"),
              "[Translations]\n"
              "FormQuill.NoSuchThing.Caption=x\n"
              "NoSuchForm.ActionOpen.Caption=x\n"
              "FormQuill. ActionRotateLeft .Caption=Links\n"
              "FormQuill.ActionOpen.NoSuchProperty=x\n"
              "FormQuill.ActionDelete.Caption=L\xC3\xB6schen\n");
    Use(dir.file("y.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("View Image"));
    EXPECT_EQ(form->ActionRotateLeft->text(), QStringLiteral("Links"));
    EXPECT_EQ(form->ActionDelete->text(), QString::fromUtf8("L\xC3\xB6schen"));
}

// Integer and string-list properties, on a window of the test's own.
class TListHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Items MEMBER Items)
public:
    using QObject::QObject;
    QStringList Items;
};

TEST_F(TranslateTest, IntegerAndListPropertiesAndABadNumber) {
    QWidget window;
    window.setObjectName(QStringLiteral("TestForm"));
    auto* holder = new TListHolder(&window);
    holder->setObjectName(QStringLiteral("lstNames"));
    window.show();

    TLanguage language;
    language.setSeparator(QStringLiteral(";"));
    language.setProperties({QStringLiteral("TestForm.maximumWidth"),
                            QStringLiteral("TestForm.lstNames.Items"),
                            QStringLiteral("TestForm.minimumHeight"), QStringLiteral("TestForm.Caption")});
    WriteText(dir.file("z.lng"),
              "[Translations]\n"
              "TestForm.maximumWidth= 321\n"
              "TestForm.lstNames.Items= one ; ;two; \n"
              "TestForm.minimumHeight=tall\n"
              "TestForm.Caption=Never set\n");
    language.setLanguageFile(Q(dir.file("z.lng")));
    try {
        language.Translate();
        ADD_FAILURE() << "a bad number must stop the translation";
    } catch (const EQuillError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("'tall' is not a valid integer value"));
    }
    EXPECT_EQ(window.maximumWidth(), 321);
    EXPECT_EQ(holder->Items, (QStringList{"one", "", "two"}));
    EXPECT_NE(window.windowTitle(), QStringLiteral("Never set"));
}

}  // namespace

#include "test_gui_translate.moc"
