// The command line, run as the person runs it: the real program in a
// temporary folder, without a terminal or a display (so no questions are
// asked and every message goes to standard error).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

using namespace quilltest;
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
        return quilltest::Run(
            args, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_CONFIG_HOME=" + config.path()});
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
    const std::vector<std::vector<std::string>> forms = {{"-r", "P"},       {"-R", "P"},
                                                         {"/r", "P"},       {"-r", "-s", "P"},
                                                         {"-s", "-r", "P"}, {"-r", "P", "other.jpg"}};
    for (auto form : forms) {
        for (auto& a : form)
            if (a == "P") a = work.file("photo.jpg");
        WriteBytes(work.file("photo.jpg"), photo);
        const RunResult r = Quill(form);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Turned()) << form[0] << " " << form[1];
        EXPECT_EQ(Decode(ReadBytes(work.file("photo.jpg"))).width, 16);
    }
}

TEST_F(CommandLineTest, EverySwitchHasItsTransform) {
    const std::pair<const char*, int> switches[] = {
        {"-r", 16}, {"-l", 16}, {"-u", 32}, {"-v", 32}, {"-h", 32}};
    for (const auto& [name, width] : switches) {
        WriteBytes(work.file("photo.jpg"), photo);
        EXPECT_EQ(Quill({name, work.file("photo.jpg")}).exitCode, 0);
        EXPECT_TRUE(Turned()) << name;
        EXPECT_EQ(Decode(ReadBytes(work.file("photo.jpg"))).width, width) << name;
    }
}

TEST_F(CommandLineTest, InvalidParameters) {
    const std::vector<std::vector<std::string>> cases = {{"dark"},
                                                         {"-x", work.file("photo.jpg")},
                                                         {"-r", "-s", work.file("photo.jpg"), "extra"},
                                                         {"only-one"}};
    for (const auto& args : cases) {
        const RunResult r = Quill(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find(kInvalid), std::string::npos) << r.err;
    }
    EXPECT_FALSE(Turned());
}

TEST_F(CommandLineTest, TheFileParameterStandsAtItsFixedPlace) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{"-r", work.file("photo.jpg"), "-s"}, "-s"},  // with -s the file is the third parameter
        {{"-l", "-r", work.file("photo.jpg")}, "-r"},  // r wins; the second parameter is the file
        {{"-r", work.file("missing.jpg")}, work.file("missing.jpg")},
        {{"-r", work.path()}, work.path()},  // a folder is no file
    };
    for (const Case& c : cases) {
        const RunResult r = Quill(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Cannot open \"" + c.named + "\". The file has been moved or deleted."),
                  std::string::npos)
            << r.err;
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

// "--" ends the switches; --help and --version are options only alone.
TEST_F(CommandLineTest, OptionsEndAtTwoDashesAndHelpIsAnOptionOnlyAlone) {
    WriteBytes(work.file("--help"), photo);
    WriteBytes(work.file("-s"), photo);
    const auto turned = [&](const char* name) { return ReadBytes(work.file(name)) != photo; };
    RunResult r = quilltest::Run({BinaryDir() + "/quill", "-r", "-s", "--", "--help"},
                                 {"DISPLAY=", "WAYLAND_DISPLAY="}, {work.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(turned("--help"));
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
    r = quilltest::Run({BinaryDir() + "/quill", "-r", "--", "-s"}, {"DISPLAY=", "WAYLAND_DISPLAY="},
                       {work.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(turned("-s")) << "after --, -s is a file name";
}

// Cron jobs and dead ssh sessions leave a display that does not answer: it
// counts as none, and a silent run never connects at all.
TEST_F(CommandLineTest, AStaleDisplayCountsAsNone) {
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
        {"DISPLAY=", "WAYLAND_DISPLAY=wayland-4711", "QT_QPA_PLATFORM="},
        {"DISPLAY=localhost:4711.0", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
        {"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"},
    };
    for (const auto& environment : environments) {
        for (const bool silent : {true, false}) {
            WriteBytes(work.file("photo.jpg"), photo);
            std::vector<std::string> args = {BinaryDir() + "/quill", "-r", work.file("photo.jpg")};
            if (silent) args.insert(args.begin() + 2, "-s");
            const RunResult r = quilltest::Run(args, environment);
            EXPECT_EQ(r.exitCode, 0) << environment[0] << environment[1] << " " << r.err;
            EXPECT_TRUE(Turned()) << environment[0] << environment[1];
        }
    }
}

// A settings file that is a FIFO would hang the program, a folder or device
// would be replaced by the save: the defaults, one warning, nothing touched.
TEST_F(CommandLineTest, SettingsThatAreNoRegularFileGiveTheDefaults) {
    const std::string settings = config.file("Harnwick/Quillon.conf");
    for (const bool fifo : {true, false}) {
        fs::remove_all(settings);
        ASSERT_EQ(fifo ? ::mkfifo(settings.c_str(), 0600) : ::mkdir(settings.c_str(), 0700), 0);
        WriteBytes(work.file("photo.jpg"), photo);
        const RunResult r =
            quilltest::Run({BinaryDir() + "/quill", "-r", work.file("photo.jpg")},
                           {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=" + config.path()}, {"", 20});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Turned());
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat(settings.c_str(), &st), 0);
        EXPECT_EQ(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
    }
}

// Linux file names are bytes; a name that is not UTF-8 is turned, and shown
// with a replacement character where it is reported.
TEST_F(CommandLineTest, NamesThatAreNotUtf8) {
    const std::string name = work.file("caf\xe9.jpg");
    WriteBytes(name, photo);
    RunResult r = Quill({"-r", "-s", name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadBytes(name), photo);
    r = Quill({"-r", work.file("gone\xe9.jpg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("gone\xef\xbf\xbd.jpg"), std::string::npos) << r.err;
}

// A failed transform of a read-only photo gives it back its mode.
TEST_F(CommandLineTest, AFailedTransformKeepsTheMode) {
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    WriteBytes(work.file("fake.jpg"), text);
    ASSERT_EQ(::chmod(work.file("fake.jpg").c_str(), 0444), 0);
    EXPECT_EQ(Quill({"-r", "-s", work.file("fake.jpg")}).exitCode, 1);
    struct stat st {};
    ASSERT_EQ(::stat(work.file("fake.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ReadBytes(work.file("fake.jpg")), text);
}

// Another user's photo in a folder we may write: never replaced (it would
// become ours), with or without -s; exit 1 and a clear reason.
TEST_F(CommandLineTest, AnotherUsersPhotoIsSkippedWithAReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    // Outside the test root, which only its owner may enter.
    std::string shared = "/tmp/quill-shared-XXXXXX";
    ASSERT_TRUE(::mkdtemp(shared.data()));
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string theirs = shared + "/theirs.jpg";
    const auto asNobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BinaryDir() + "/quill"});
        return quilltest::Run(
            args, {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=" + shared, "HOME=" + shared});
    };
    struct Case {
        mode_t mode;
        const char* reason;
    };
    if (asNobody({"--version"}).exitCode == 0) {
        for (const Case c : {Case{0644, "Permission denied"}, Case{0666, "Operation not permitted"}}) {
            for (const bool silent : {true, false}) {
                WriteBytes(theirs, photo);
                ASSERT_EQ(::chmod(theirs.c_str(), c.mode), 0);
                std::vector<std::string> args = {"-r", theirs};
                if (silent) args.insert(args.begin() + 1, "-s");
                const RunResult r = asNobody(args);
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_NE(r.err.find("Unable to rotate the image: theirs.jpg"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
                struct stat st {};
                ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(ReadBytes(theirs), photo);
            }
        }
    }
    fs::remove_all(shared);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    if (!fs::exists(theirs) && asNobody({"--version"}).exitCode != 0)
        GTEST_SKIP() << "the build tree is not open to user 65534";
}
