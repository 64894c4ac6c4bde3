// The actions and menus of the main window, their shortcuts and enable
// rules, and the named images.

#include <QAction>
#include <QActionGroup>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>

#include "main.h"

// Outside any namespace, as Qt's resource initialiser requires.
static void InitQuillResources() { Q_INIT_RESOURCE(quill); }

namespace {

const QKeySequence kCtrlR(Qt::CTRL | Qt::Key_R);

}  // namespace

QIcon LoadNamedImage(const QString& name) {
    static const bool ready = [] {
        InitQuillResources();
        return true;
    }();
    static const bool haveSvg = QImageReader::supportedImageFormats().contains("svg");
    (void)ready;
    QIcon icon;
    if (haveSvg) {
        icon.addFile(QStringLiteral(":/icons/%1.svg").arg(name));
    } else {
        // Qt without its SVG module: the same pictures rendered beforehand.
        for (const int size : {16, 32, 64})
            icon.addFile(QStringLiteral(":/icons/png/%1-%2.png").arg(name).arg(size), QSize(size, size));
    }
    return icon;
}

// ---------------------------------------------------------------- actions

QAction* TFormQuill::MakeAction(const char* name, const QString& caption, const QString& hint,
                                const QString& image, int tag) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    if (!hint.isEmpty()) action->setToolTip(hint);
    if (!image.isEmpty()) action->setIcon(LoadNamedImage(image));
    // The transform code of the transform actions.
    action->setData(tag);
    action->setProperty("Tag", tag);
    return action;
}

void TFormQuill::CreateActions() {
    const QString hotkey = QStringLiteral("Hotkey");
    ActionOpen =
        MakeAction("ActionOpen", QStringLiteral("View Image"), hotkey, QStringLiteral("magnifying_glass"), 0);
    ActionRotateLeft = MakeAction("ActionRotateLeft", QStringLiteral("Rotate Left"), hotkey,
                                  QStringLiteral("arrow_curve_left"), 3);
    ActionRotateRight = MakeAction("ActionRotateRight", QStringLiteral("Rotate Right"), hotkey,
                                   QStringLiteral("arrow_curve_right"), 1);
    ActionRotate180 = MakeAction("ActionRotate180", QStringLiteral("Rotate 180"), hotkey,
                                 QStringLiteral("arrow_circle2"), 2);
    ActionDisplayExif = MakeAction("ActionDisplayExif", QStringLiteral("Show EXIF"),
                                   QStringLiteral("Show EXIF data"), QStringLiteral("camera"), 0);
    ActionDelete = MakeAction("ActionDelete", QStringLiteral("Delete"), QStringLiteral("Delete image"),
                              QStringLiteral("delete"), 0);
    ActionFlipHor = MakeAction("ActionFlipHor", QStringLiteral("Flip Horizontal"),
                               QStringLiteral("Flip Horizontal"), QString(), 5);
    ActionFlipVer = MakeAction("ActionFlipVer", QStringLiteral("Flip Vertical"),
                               QStringLiteral("Flip Vertical"), QString(), 4);
    ActionShowTree =
        MakeAction("ActionShowTree", QStringLiteral("Show explorer tree"), QString(), QString(), 0);
    ActionShowTree->setCheckable(true);
    ActionRename = MakeAction("ActionRename", QStringLiteral("&Rename..."), QString(), QString(), 0);
    ActionViewer = MakeAction("ActionViewer", QStringLiteral("View in Quillon"), QString(), QString(), 0);

    // On the grid only: elsewhere Space and Enter belong to the focused control.
    ActionViewer->setShortcuts(
        {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    ActionViewer->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ActionRotateLeft->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    ActionRotateRight->setShortcut(kCtrlR);
    ActionRotate180->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    ActionFlipHor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    ActionFlipVer->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    ActionDisplayExif->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    ActionDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));

    // Window-wide shortcuts, whichever control has the focus.
    addActions({ActionOpen, ActionRotateLeft, ActionRotateRight, ActionRotate180, ActionDisplayExif,
                ActionDelete, ActionFlipHor, ActionFlipVer});

    connect(ActionShowTree, &QAction::triggered, this, [this] { UpdateTreeVisibility(); });
    CreateUndoActions();
}

void TFormQuill::CreateMenus() {
    auto check = [this](const char* name, const QString& caption, bool checked) {
        QAction* item = MakeAction(name, caption, QString(), QString(), 0);
        item->setCheckable(true);
        item->setChecked(checked);
        return item;
    };
    pmiRefresh = MakeAction("pmiRefresh", QStringLiteral("Refresh"), QString(), QString(), 0);
    pmiRebuildWhenResized =
        check("pmiRebuildWhenResized", QStringLiteral("Rebuild thumbnails when window resized"), true);
    pmiKeepTimestamp = check("pmiKeepTimestamp", QStringLiteral("Keep File Timestamp"), true);
    pmiMakeBackup = check("pmiMakeBackup", QStringLiteral("Preserve copy of original images"), false);
    pmiHiQuality = check("pmiHiQuality", QStringLiteral("High Thumbnail Quality (slower)"), true);
    pmiLowQuality = check("pmiLowQuality", QStringLiteral("Low Thumbnail Quality (faster)"), false);
    QualityGroup = new QActionGroup(this);
    QualityGroup->setExclusive(true);
    QualityGroup->addAction(pmiHiQuality);
    QualityGroup->addAction(pmiLowQuality);
    pmiThumbsInRow =
        MakeAction("pmiThumbsInRow", QStringLiteral("Thumbnails per Row..."), QString(), QString(), 0);
    pmiEnlargeSmall = check("pmiEnlargeSmall", QStringLiteral("Enlarge Small Images"), true);
    pmiBackColor =
        MakeAction("pmiBackColor", QStringLiteral("&Background Color..."), QString(), QString(), 0);
    pmiForeColor = MakeAction("pmiForeColor", QStringLiteral("&Text Color..."), QString(), QString(), 0);
    pmiConfirmAutoRotation =
        check("pmiConfirmAutoRotation", QStringLiteral("Show automatic rotation confirmation"), true);
    pmiDeleteConfirm = check("pmiDeleteConfirm", QStringLiteral("Show delete confirmation dialog"), true);
    pmiDisplayCrop = check("pmiDisplayCrop", QStringLiteral("Show crop warning"), true);
    pmiAbout = MakeAction("pmiAbout", QStringLiteral("About"), QString(), QString(), 0);
    pmiWebsite = MakeAction("pmiWebsite", QStringLiteral("Web-Site"), QString(), QString(), 0);

    pmOptions = new QMenu(this);
    pmOptions->setObjectName(QStringLiteral("pmOptions"));
    pmOptions->addActions({pmiRefresh, pmiRebuildWhenResized, pmiKeepTimestamp, pmiMakeBackup});
    pmOptions->addSeparator();
    pmOptions->addActions({pmiHiQuality, pmiLowQuality});
    pmOptions->addSeparator();
    pmOptions->addActions({ActionShowTree, pmiThumbsInRow, pmiEnlargeSmall, pmiBackColor, pmiForeColor});
    pmOptions->addSeparator();
    pmOptions->addActions({pmiConfirmAutoRotation, pmiDeleteConfirm, pmiDisplayCrop});
    pmOptions->addSeparator();
    pmOptions->addActions({pmiAbout, pmiWebsite});
    pmOptions->addSeparator();
    pmiLanguage = pmOptions->addMenu(QStringLiteral("Language"));
    pmiLanguage->setObjectName(QStringLiteral("pmiLanguage"));

    pmMru = new QMenu(this);
    pmMru->setObjectName(QStringLiteral("pmMru"));

    pmFlip = new QMenu(this);
    pmFlip->setObjectName(QStringLiteral("pmFlip"));
    pmFlip->addActions({ActionFlipHor, ActionFlipVer});

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->addActions({ActionViewer, ActionOpen, ActionRotateLeft, ActionRotateRight, ActionRotate180,
                           ActionDisplayExif, ActionFlipHor, ActionFlipVer});
    PopupMenu->addSeparator();
    PopupMenu->addActions({ActionRename, ActionDelete});
    PopupMenu->setDefaultAction(ActionViewer);

    connect(pmiRefresh, &QAction::triggered, this, [this] { RebuildGrid(); });
}

void TFormQuill::UpdateActions() {
    const bool chosen = IsImageChosen();
    for (QAction* action : {ActionViewer, ActionOpen, ActionRotateLeft, ActionRotateRight, ActionRotate180,
                            ActionFlipHor, ActionFlipVer})
        action->setEnabled(chosen);
    // A load fills the cells by their places, which a deletion would move.
    ActionDelete->setEnabled(chosen && !MakingThumbNails);
    ActionDisplayExif->setEnabled(chosen && SelectionCount() == 1);
    ActionRename->setEnabled(chosen && SelectionCount() == 1);
    ActionShowTree->setEnabled(true);
    UpdateUndoActions();
}

QStringList TFormQuill::TranslatedPaths() {
    QStringList components;
    const auto add = [&components](std::initializer_list<const char*> names,
                                   std::initializer_list<const char*> props) {
        for (const char* name : names)
            for (const char* prop : props)
                components.append(
                    QStringLiteral("FormQuill.%1.%2").arg(QLatin1String(name), QLatin1String(prop)));
    };
    add({"ActionOpen", "ActionRotateLeft", "ActionRotateRight", "ActionRotate180", "ActionDisplayExif",
         "tbFavorites", "tbAuto", "tbOptions", "ActionDelete"},
        {"Caption", "Hint"});
    add({"btnBrowse", "cbSubFolders", "pmiRefresh", "pmiThumbsInRow", "pmiEnlargeSmall", "pmiHiQuality",
         "pmiLowQuality", "pmiKeepTimestamp", "pmiAbout", "pmiWebsite", "pmiDeleteConfirm", "ActionFlipVer",
         "ActionFlipHor"},
        {"Caption"});
    add({"btnRecent"}, {"Hint"});
    add({"pmiDisplayCrop", "pmiBackColor", "pmiForeColor", "pmiRebuildWhenResized", "pmiMakeBackup",
         "ActionShowTree", "ActionRename", "ActionViewer", "pmiConfirmAutoRotation"},
        {"Caption"});
    // Names for assistive technology where a control shows no text.
    add({"DrawGrid", "edPath", "btnRecent", "FShellTree", "StatusBar"}, {"AccessibleName"});
    return components;
}
