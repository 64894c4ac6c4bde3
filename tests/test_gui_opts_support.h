#pragma once
// Helpers of the navigation, options and settings tests: a main window
// opened on a settings file of the test's choosing, a recorder of the
// messages it shows, and a way to answer its modal dialogs.

#include <QFile>
#include <QSettings>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "recording_dialogs.h"
#include "settings.h"
#include "test_gui_support.h"

namespace opts {

using gui::Q;

// Records every message; each question gets its default button.
inline std::shared_ptr<quilltest::RecordingDialogs> MakeRecordingDialogs() {
    auto dialogs = std::make_shared<quilltest::RecordingDialogs>();
    dialogs->AnswerWith([](const DialogRequest& request, QObject*) {
        return DialogAnswer{request.defaultResult, false};
    });
    return dialogs;
}

// Runs `act` on the next modal dialog once it is open (while the caller
// sits in exec()). Gives up after a few seconds, closing nothing.
inline void WhenModal(std::function<void(QWidget*)> act, int attemptsLeft = 300) {
    QTimer::singleShot(10, [act, attemptsLeft] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
        } else if (attemptsLeft > 0) {
            WhenModal(act, attemptsLeft - 1);
        }
    });
}

// The raw text of a stored value ("" when absent).
inline QString Stored(const QString& name) {
    QSettings settings(SettingsStore::FilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Main/") + name).toString();
}

inline bool StoredExists(const QString& name) {
    QSettings settings(SettingsStore::FilePath(), QSettings::IniFormat);
    return settings.contains(QStringLiteral("Main/") + name);
}

inline void Store(const std::map<QString, QString>& values) {
    SettingsStore store;
    for (const auto& [name, value] : values) store.WriteString(QStringLiteral("Main"), name, value);
    ASSERT_TRUE(store.Flush());
}

// A main window opened on whatever the test stored; every test starts as a
// first start.
class StoredFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(SettingsStore::FilePath());
        dialogs = MakeRecordingDialogs();
        SetUserDialogs(dialogs);
    }
    void TearDown() override {
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetUserDialogs(MakeUnattendedDialogs());
    }

    // A folder holding the shipped language files.
    std::string ShippedLanguages() {
        for (const char* name : {"english.lng", "deutsch.lng"})
            QFile::copy(Q(quilltest::SourceDir()) + "/lang/" + name, Q(langDir.file(name)));
        return langDir.path();
    }

    // Creates and shows the window; the language folders are listed before
    // it reads its settings, as the program's own are.
    void Open(const std::vector<std::string>& languageFolders = {}) {
        form = std::make_unique<TFormQuill>();
        QStringList folders;
        for (const std::string& folder : languageFolders) folders.append(Q(folder));
        if (!folders.isEmpty()) form->BuildLanguageMenu(folders);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Destroys the window, which saves the settings.
    void Close() {
        form->close();
        form.reset();
    }

    // What the test does to the window.
    quilltest::GuiDriver Driver() const { return quilltest::GuiDriver(*form); }

    bool Load(const QString& folder) { return Driver().Open(folder); }

    QAction* LanguageItem(const QString& caption) {
        for (QAction* item : form->pmiLanguage->actions())
            if (item->text() == caption) return item;
        return nullptr;
    }

    std::unique_ptr<TFormQuill> form;
    std::shared_ptr<quilltest::RecordingDialogs> dialogs;
    quilltest::TempDir langDir;
};

}  // namespace opts
