// One QApplication for every window test, made after the test main has
// pointed HOME and the XDG folders at a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace {

QtMessageHandler gQtHandler = nullptr;

// The offscreen platform says so every time a window is raised.
void DropPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    gQtHandler(type, context, message);
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Machine-wide markers and other temporary files stay in the test root.
        if (const char* root = std::getenv("QUILL_TEST_ROOT")) qputenv("TMPDIR", root);
        gQtHandler = qInstallMessageHandler(DropPlatformNoise);
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    int argc_ = 1;
    char name_[9] = "test_gui";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
