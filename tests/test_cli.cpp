// The command line, run as the person runs it: the real program in a
// temporary folder, without a terminal or a display (so no questions are
// asked and every message goes to standard error).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

using namespace qt;
namespace fs = std::filesystem;

namespace {

const std::string kInvalid =
    "Invalid command line parameters (should be quill.exe -[r|l|u|v|h] [-s] filename)";

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(config.file("Harnwick"));
        photo = InsertAfterSoi(MakeJpeg({32, 16, Sampling::S444}), {MakeExifSegment({false, 1, 0, 0, {}})});
        WriteBytes(work.file("photo.jpg"), photo);
    }

    RunResult Quill(std::vector<std::string> args) {
        args.insert(args.begin(), BinaryDir() + "/quill");
        return qt::Run(args, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_CONFIG_HOME=" + config.path()});
    }
    bool Turned() { return ReadBytes(work.file("photo.jpg")) != photo; }
    void Settings(const std::string& lines) {
        std::ofstream(config.file("Harnwick/Quillon.conf")) << "[Main]\n" << lines;
    }

    TempDir work, config;
    Bytes photo;
};

}  // namespace

TEST_F(CommandLineTest, TransformSwitchesInEveryForm) {
    const std::vector<std::vector<std::string>> forms = {
        {"-r", "P"}, {"-R", "P"}, {"/r", "P"}, {"-r", "-s", "P"}, {"-s", "-r", "P"}, {"-r", "P", "other.jpg"}};
    for (auto form : forms) {
        for (auto& a : form) if (a == "P") a = work.file("photo.jpg");
        WriteBytes(work.file("photo.jpg"), photo);
        const RunResult r = Quill(form);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Turned()) << form[0] << " " << form[1];
        EXPECT_EQ(Decode(ReadBytes(work.file("photo.jpg"))).width, 16);
    }
}

TEST_F(CommandLineTest, EverySwitchHasItsTransform) {
    const std::pair<const char*, int> switches[] = {{"-r", 16}, {"-l", 16}, {"-u", 32}, {"-v", 32}, {"-h", 32}};
    for (const auto& [name, width] : switches) {
        WriteBytes(work.file("photo.jpg"), photo);
        EXPECT_EQ(Quill({name, work.file("photo.jpg")}).exitCode, 0);
        EXPECT_TRUE(Turned()) << name;
        EXPECT_EQ(Decode(ReadBytes(work.file("photo.jpg"))).width, width) << name;
    }
}

TEST_F(CommandLineTest, InvalidParameters) {
    const std::vector<std::vector<std::string>> cases = {
        {"dark"}, {"-x", work.file("photo.jpg")}, {"-r", "-s", work.file("photo.jpg"), "extra"}, {"only-one"}};
    for (const auto& args : cases) {
        const RunResult r = Quill(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find(kInvalid), std::string::npos) << r.err;
    }
    EXPECT_FALSE(Turned());
}

TEST_F(CommandLineTest, TheFileParameterStandsAtItsFixedPlace) {
    struct Case { std::vector<std::string> args; std::string named; };
    const Case cases[] = {
        {{"-r", work.file("photo.jpg"), "-s"}, "-s"},        // with -s the file is the third parameter
        {{"-l", "-r", work.file("photo.jpg")}, "-r"},        // r wins; the second parameter is the file
        {{"-r", work.file("missing.jpg")}, work.file("missing.jpg")},
        {{"-r", work.path()}, work.path()},                   // a folder is no file
    };
    for (const Case& c : cases) {
        const RunResult r = Quill(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Cannot open \"" + c.named + "\". The file has been moved or deleted."),
                  std::string::npos) << r.err;
    }
    EXPECT_FALSE(Turned());
}

// Without anybody to ask, the crop warning gets its safe answer.
TEST_F(CommandLineTest, UnattendedCropWarningLeavesThePhotoAlone) {
    const Bytes odd = MakeJpeg({36, 20, Sampling::S420});
    WriteBytes(work.file("odd.jpg"), odd);
    EXPECT_EQ(Quill({"-r", work.file("odd.jpg")}).exitCode, 0);
    EXPECT_EQ(ReadBytes(work.file("odd.jpg")), odd);
    EXPECT_EQ(Quill({"-r", "-s", work.file("odd.jpg")}).exitCode, 0) << "silent: no warning, turned";
    EXPECT_NE(ReadBytes(work.file("odd.jpg")), odd);
}

TEST_F(CommandLineTest, SettingsDriveTheTransform) {
    Settings("MakeBackup=1\nKeepTimestamp=0\n");
    EXPECT_EQ(Quill({"-r", work.file("photo.jpg")}).exitCode, 0);
    EXPECT_EQ(ReadBytes(work.file("photo_BACKUP.jpg")), photo);
}

TEST_F(CommandLineTest, ABrokenPhotoIsReportedAndKept) {
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    WriteBytes(work.file("fake.jpg"), text);
    const RunResult r = Quill({"-r", "-s", work.file("fake.jpg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to rotate the image: fake.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(work.file("fake.jpg")), text);
}

TEST_F(CommandLineTest, MessagesComeFromTheLanguageFileButNeverAsFormats) {
    std::ofstream(work.file("de.lng"))
        << "[Messages]\n"
        << "Cannot open \"%s\". The file has been moved or deleted.=Kann \"%s\" nicht öffnen.\n"
        << "Unable to rotate the image=%n%s%s%s\n";
    Settings("Language=" + work.file("de.lng") + "\n");
    RunResult r = Quill({"-r", work.file("%s%1.jpg")});
    EXPECT_NE(r.err.find("Kann \"" + work.file("%s%1.jpg") + "\" nicht öffnen."), std::string::npos) << r.err;
    WriteBytes(work.file("bad.jpg"), Bytes{'x'});
    r = Quill({"-r", "-s", work.file("bad.jpg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to rotate the image: bad.jpg"), std::string::npos) << r.err;
}

TEST_F(CommandLineTest, HelpAndVersion) {
    RunResult r = Quill({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("-autosub"), std::string::npos);
    r = Quill({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Quillon ", 0), 0u);
}
