// The commands of the options menu that do more than flip a check mark:
// thumbnails per row, the two colours, about, the web site, and the
// Language submenu with the switch of the interface language.

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QSpinBox>
#include <QTranslator>
#include <QUrl>
#include <algorithm>

#include "Lang.h"
#include "install_paths.h"
#include "main.h"
#include "thumbnails.h"
#include "user_dialogs.h"

Q_LOGGING_CATEGORY(lcLanguages, "quill.languages", QtInfoMsg)

namespace {

const char* const kLicence = "Free software under the MIT License.";

// "deutsch.lng" -> "Deutsch"; "my.old.lng" -> "My.old".
QString LanguageCaption(const QString& fileName) {
    QString caption = fileName;
    const qsizetype dot = caption.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) caption.truncate(dot);
    if (!caption.isEmpty() && caption[0] >= QLatin1Char('a') && caption[0] <= QLatin1Char('z'))
        caption[0] = caption[0].toUpper();
    return caption;
}

}  // namespace

QString GetProgramVersion() {
#if defined(QUILL_VERSION_MAJOR) && defined(QUILL_VERSION_MINOR)
    return QStringLiteral("%1.%2").arg(QUILL_VERSION_MAJOR).arg(QUILL_VERSION_MINOR);
#else
    return QStringLiteral("0.0");
#endif
}

void TFormQuill::ConnectOptionsMenu() {
    connect(pmiThumbsInRow, &QAction::triggered, this, &TFormQuill::pmiThumbsInRowClick);
    connect(pmiBackColor, &QAction::triggered, this, &TFormQuill::pmiBackColorClick);
    connect(pmiForeColor, &QAction::triggered, this, &TFormQuill::pmiForeColorClick);
    connect(pmiAbout, &QAction::triggered, this, &TFormQuill::pmiAboutClick);
    connect(pmiWebsite, &QAction::triggered, this, &TFormQuill::pmiWebsiteClick);
    // The item has toggled its check by the time this runs.
    connect(pmiKeepTimestamp, &QAction::triggered, this, &TFormQuill::pmiKeepTimestampClick);
}

// ---------------------------------------------------------------- languages

QStringList TFormQuill::LanguageFolders() { return quill::LanguageFolders(); }

void TFormQuill::BuildLanguageMenu(const QStringList& folders) {
    if (!LanguageGroup) {
        LanguageGroup = new QActionGroup(this);
        LanguageGroup->setExclusive(true);
    }
    QStringList seenFolders;
    for (const QString& folder : folders) {
        // The build tree and the installed data folder may be one and the same.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || seenFolders.contains(canonical)) continue;
        seenFolders.append(canonical);
        const QDir dir(canonical);
        const QStringList names =
            dir.entryList({QStringLiteral("*.lng")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            const QString caption = LanguageCaption(name);
            // A language already listed from an earlier folder wins.
            const QList<QAction*> items = pmiLanguage->actions();
            if (std::any_of(items.begin(), items.end(), [&caption](const QAction* item) {
                    return item->text().compare(caption, Qt::CaseInsensitive) == 0;
                }))
                continue;
            Languages.append(dir.absoluteFilePath(name));
            QAction* item = pmiLanguage->addAction(caption);
            item->setData(int(Languages.size() - 1));
            item->setProperty("Tag", int(Languages.size() - 1));
            item->setCheckable(true);
            LanguageGroup->addAction(item);
            connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
        }
    }
    qCDebug(lcLanguages).noquote()
        << QStringLiteral("language files: %1").arg(Languages.join(QStringLiteral(", ")));
}

void TFormQuill::LanguageItemClick(QAction* item) {
    const int tag = item->data().toInt();
    if (tag < 0 || tag >= Languages.size()) return;
    Language->setLanguageFile(Languages[tag]);
    Language->Translate();
    ApplyQtTranslation();
    if (!pmMru->actions().isEmpty())
        pmMru->actions().first()->setText(
            Language->TranslateUserMessage(QStringLiteral("Add Current Folder")));
    item->setChecked(true);
    ShowFileCount();
}

void TFormQuill::ApplyQtTranslation() {
    if (FQtTranslator) QCoreApplication::removeTranslator(FQtTranslator.get());
    FQtTranslator.reset();
    // The language's code is the translation of English's code, "en".
    const QString code = Language->TranslateUserMessage(QStringLiteral("en"));
    // English needs none; a language Qt has no texts for keeps Qt's English.
    if (code.isEmpty() || code == QLatin1String("en")) return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCDebug(lcLanguages).noquote() << QStringLiteral("no Qt translations for \"%1\"").arg(code);
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    FQtTranslator = std::move(translator);
}

// ---------------------------------------------------------------- options

void TFormQuill::pmiThumbsInRowClick() {
    TThumbForm dialog(this, Language);
    dialog.udQty->setValue(DrawGrid->ColCount());
    if (dialog.exec() != QDialog::Accepted) return;
    // A number still being typed counts, brought into the range.
    dialog.udQty->interpretText();
    DrawGrid->setColCount(std::clamp(dialog.udQty->value(), TThumbForm::kMinimum, TThumbForm::kMaximum));
    RebuildGrid();
}

bool TFormQuill::ChooseColor(QColor& color, const QColor& current) {
    QColorDialog dialog(this);
    dialog.setCurrentColor(current);
    if (dialog.exec() != QDialog::Accepted) return false;
    color = dialog.selectedColor();
    return color.isValid();
}

void TFormQuill::pmiBackColorClick() {
    QColor color;
    if (ChooseColor(color, DrawGrid->Color())) DrawGrid->setColor(color);
}

void TFormQuill::pmiForeColorClick() {
    QColor color;
    if (!ChooseColor(color, FForeColor)) return;
    SetForeColor(color);
    RebuildGrid();
}

void TFormQuill::pmiAboutClick() {
    const QString text = QGuiApplication::applicationDisplayName() + QLatin1Char('\n') +
                         Language->TranslateUserMessage(QStringLiteral("Version")) + QLatin1Char(' ') +
                         GetProgramVersion() + QLatin1Char('\n') +
                         Language->TranslateUserMessage(QString::fromLatin1(kLicence)) + QLatin1Char('\n');
    UserDialogs().Show(DialogRequest::Notice(text, DialogIcon::Information,
                                             Language->TranslateUserMessage(QStringLiteral("About"))),
                       this);
}

// The project has no web site of its own: the command opens the installed
// documentation in the desktop's program for it. Nothing to report when
// there is none, or no program takes it.
void TFormQuill::pmiWebsiteClick() {
    const QString documentation = quill::DocumentationFile();
    if (!documentation.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(documentation));
}
