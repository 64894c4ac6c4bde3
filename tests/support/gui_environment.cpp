// One QApplication for every test of a window test executable (linked by
// quill_test(... GUI)), made after the test main has pointed HOME and the
// XDG folders at a temporary folder. Offscreen unless QT_QPA_PLATFORM says
// otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <cerrno>
#include <cstdlib>
#include <string>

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
    // QApplication keeps references to both for its lifetime.
#ifdef _WIN32
    std::string name_ = "quilltest";
#else
    std::string name_ = program_invocation_short_name;
#endif
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    QApplication* app_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
