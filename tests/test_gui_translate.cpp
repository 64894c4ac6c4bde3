// Translating the window's components from language files.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QPaintEngine>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>

#include "Lang.h"
#include "errors.h"
#include "test_gui_support.h"

namespace {

using gui::FormFixture;
using gui::Q;

// Writes the string's bytes unchanged, so the UTF-8 escapes in the language texts reach the file
// as they are.
void WriteText(const std::string& path, const std::string& text) {
    quilltest::WriteBytes(path, quilltest::Bytes(text.begin(), text.end()));
}

class TranslateTest : public FormFixture {
protected:
    // The file must be set before Translate, which applies it to the form.
    void Use(const std::string& file) {
        form->Language->setLanguageFile(Q(file));
        form->Language->Translate();
    }
    // Each test's own folder for its language files.
    quilltest::TempDir dir;
};

// Forty-six property paths are registered, and the checked indices fix their order, so inserting
// or moving a path breaks this test.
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

// Keys match regardless of letter case, and an empty value leaves the current text in place.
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
    // Translating a caption that contains & leaves the F2 shortcut unchanged.
    EXPECT_EQ(form->ActionRename->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->DrawGrid)->text(QAccessible::Name),
              QStringLiteral("Fotos"));
    // Not registered: keeps its text.
    EXPECT_EQ(form->ActionRotateLeft->text(), QStringLiteral("Rotate Left"));

    // Translating twice gives the same texts.
    Use(dir.file("de.lng"));
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("Bild ansehen"));
}

// A file applies only what it holds: b.lng replaces ActionOpen, and ActionDelete keeps the text
// a.lng gave it rather than returning to English.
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

// The hook runs once for each value taken from the file. It receives the component, the property
// and the text before translation, and it may change newValue before that value is set.
TEST_F(TranslateTest, OnTranslateSeesTheOldTextAndMaySetAnother) {
    WriteText(dir.file("x.lng"), "[Translations]\nFormQuill.ActionDelete.Caption=Weg\n");
    QStringList seen;
    form->Language->OnTranslate = [&](TLanguage*, QObject* component, const QString& property,
                                      const QString& oldValue, QString& newValue) {
        seen << component->objectName() + QLatin1Char('.') + property + QLatin1Char('=') + oldValue;
        newValue = newValue.toUpper();
    };
    Use(dir.file("x.lng"));
    // Only one call is seen because x.lng holds one key. The old value is the English default.
    EXPECT_EQ(seen, QStringList{QStringLiteral("ActionDelete.Caption=Delete")});
    EXPECT_EQ(form->ActionDelete->text(), QStringLiteral("WEG"));
}

TEST_F(TranslateTest, OddPathsNeitherMatchWronglyNorStopTheOthers) {
    TLanguage& language = *form->Language;
    // Replaces the registered paths with these odd ones.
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
    // Only the unknown property was given for ActionOpen, so its English text stays.
    EXPECT_EQ(form->ActionOpen->text(), QStringLiteral("View Image"));
    // Blanks around the names still match, so this caption is set.
    EXPECT_EQ(form->ActionRotateLeft->text(), QStringLiteral("Links"));
    // Paths that match nothing do not stop the path after them.
    EXPECT_EQ(form->ActionDelete->text(), QString::fromUtf8("L\xC3\xB6schen"));
}

// Integer and string-list properties, on a window of the test's own.
class TListHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Items MEMBER Items)
public:
    using QObject::QObject;
    // MEMBER makes Items a property the translator can set by name through the meta-object.
    QStringList Items;
};

TEST_F(TranslateTest, IntegerAndListPropertiesAndABadNumber) {
    QWidget window;
    window.setObjectName(QStringLiteral("TestForm"));
    auto* holder = new TListHolder(&window);
    holder->setObjectName(QStringLiteral("lstNames"));
    window.show();

    TLanguage language;
    // List values are split at ";".
    language.setSeparator(QStringLiteral(";"));
    // A two-part path names a property of the form itself, and a three-part path names a property
    // of a child.
    language.setProperties({QStringLiteral("TestForm.maximumWidth"),
                            QStringLiteral("TestForm.lstNames.Items"),
                            QStringLiteral("TestForm.minimumHeight"), QStringLiteral("TestForm.Caption")});
    // " 321" becomes 321. " one ; ;two; " becomes one, an empty item and two: each part is
    // trimmed, the empty part in the middle is kept, and the empty part after the last separator
    // is dropped. "tall" is not an integer.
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
    // Values applied before the bad number stay applied.
    EXPECT_EQ(window.maximumWidth(), 321);
    EXPECT_EQ(holder->Items, (QStringList{"one", "", "two"}));
    // The caption comes after the bad number, so it is never reached.
    EXPECT_NE(window.windowTitle(), QStringLiteral("Never set"));
}

// ---------------------------------------------------------------- the toolbar's captions

// Records the texts a widget draws, line by line, as it renders itself.
class TextRecorder : public QPaintDevice {
public:
    // A paint device whose engine keeps the text of every item drawn on it, so rendering a button
    // gives the words actually painted, including any elided text.
    explicit TextRecorder(QSize size) : FSize(size) {}
    // paintEngine() is const, hence the mutable engine.
    QPaintEngine* paintEngine() const override { return &FEngine; }
    const QStringList& Texts() const { return FEngine.texts; }

protected:
    // Fixed metrics of 96 dpi, 32-bit depth and a pixel ratio of 1, so text is measured as on a
    // plain screen.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return FSize.width();
            case PdmHeight:
                return FSize.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(QPaintDevice::devicePixelRatioFScale());
            default:
                return 1000;
        }
    }

private:
    struct Engine : QPaintEngine {
        // Claims every feature so QPainter hands all drawing to this engine instead of emulating
        // it.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // One entry per drawn text item, so a caption wrapped onto two lines gives two entries.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    QSize FSize;
    mutable Engine FEngine;
};

// Every caption of the toolbar is drawn whole, in every language file, at
// the window's default size: each word of it, no ellipsis, every button in
// view (none moved to the toolbar's overflow menu).
void ExpectWholeToolBarCaptions(TFormQuill& form) {
    const QDir folder(Q(quilltest::SourceDir() + "/lang"));
    // The shipped language files, sorted by name. At least two must exist.
    const QStringList files = folder.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 2);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        form.Language->setLanguageFile(folder.filePath(file));
        form.Language->Translate();
        // Updates the actions so the captions the buttons show follow the new translation.
        form.UpdateActions();
        // Shrinks the window to its minimum and waits for the layout to settle. The assertion
        // below makes that minimum the default width of 800.
        form.resize(form.minimumSize());
        QTest::qWait(50);
        ASSERT_EQ(form.width(), 800);
        const QList<QToolButton*> buttons = form.ToolBar->findChildren<QToolButton*>();
        for (QToolButton* button : buttons) {
            // Qt's toolbar extension button is visible only when some buttons did not fit.
            if (button->objectName() == QLatin1String("qt_toolbar_ext_button")) {
                EXPECT_FALSE(button->isVisible()) << "no button is left to the overflow menu";
                continue;
            }
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_TRUE(button->isVisible());
            EXPECT_FALSE(button->text().isEmpty());
            TextRecorder recorder(button->size());
            button->render(&recorder);
            // The drawn lines are joined with blanks, and simplified() on both sides makes a line
            // break compare equal to a space.
            const QString drawn = recorder.Texts().join(QLatin1Char(' '));
            // U+2026 is the ellipsis that elided text ends with.
            EXPECT_FALSE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
            EXPECT_EQ(drawn.simplified(), button->text().simplified()) << drawn.toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width());
            EXPECT_LE(button->geometry().right(), form.ToolBar->contentsRect().right());
            // The caption must not be drawn in a font smaller than 7 points.
            EXPECT_GE(button->font().pointSizeF(), 7.0);
        }
    }
}

using ToolBarTest = FormFixture;

TEST_F(ToolBarTest, CaptionsAreWholeInEveryLanguage) {
#ifdef _WIN32
    // Qt's offscreen platform finds no fonts on Windows and measures with a
    // stand-in; the windows platform measures with the system's own.
    GTEST_SKIP() << "the offscreen platform has no fonts to measure on Windows";
#endif
    ExpectWholeToolBarCaptions(*form);
}

// The same in a real X server's window.
TEST(EndToEndToolBar, CaptionsAreWholeUnderXvfb) {
    // The inner run skips this test so that it does not start xvfb-run again.
    if (!qEnvironmentVariableIsEmpty("QUILL_E2E_INNER")) GTEST_SKIP() << "the inner run";
    if (!quilltest::HaveProgram("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    // The filter runs only the inner test in the new process.
    gui::ExpectPassUnderXvfb("EndToEndToolBarInner.*");
}

TEST(EndToEndToolBarInner, CaptionsAreWhole) {
    // Runs only when started by the outer test, which sets QUILL_E2E_INNER.
    if (qEnvironmentVariableIsEmpty("QUILL_E2E_INNER"))
        GTEST_SKIP() << "run by EndToEndToolBar under xvfb-run";
    // Removing the settings file makes this window open at the defaults, as a first start does.
    QFile::remove(SettingsStore::FilePath());
    TFormQuill form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ExpectWholeToolBarCaptions(form);
}

}  // namespace

#include "test_gui_translate.moc"
