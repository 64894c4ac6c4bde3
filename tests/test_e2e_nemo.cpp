// Nemo and Quillon together, under a real X server (e2e_nemo.sh, which
// skips when Nemo is not installed): Nemo shows two photos, one with an odd
// name, as thumbnails; Quillon turns both as Nemo's action runs it; Nemo
// then shows them turned. With the file times not kept it does so by itself
// within 3 seconds. With them kept it keeps the picture it holds in memory
// (it looks again only when a photo's modification time changes), and F5
// shows the turned pictures at once, from the cache Quillon refreshed:
// without that refresh it would show the old ones, whose time still fits.
#include <gtest/gtest.h>
#include <signal.h>
#include <turbojpeg.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "test_support.h"

using namespace quilltest;
namespace fs = std::filesystem;

namespace {

// The photos: a red band along the top edge, so that a turn shows where the
// band went.
Bytes BandedPhoto() {
    const int width = 800, height = 496;  // whole blocks: no crop question
    std::vector<unsigned char> rgb(size_t(width) * height * 3, 255);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width; ++x) {
            rgb[(size_t(y) * width + x) * 3 + 1] = 0;
            rgb[(size_t(y) * width + x) * 3 + 2] = 0;
        }
    return EncodeJpeg(rgb, width, height, TJPF_RGB, TJSAMP_420, 90);
}

// How the red bands lie on the screen: one letter per band found, "h" for
// one wider than high, "v" for one higher than wide, in no order.
std::string BandsOnScreen() {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    std::vector<char> seen(size_t(screen.width()) * screen.height());
    std::string bands;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const auto red = [&](int px, int py) {
                const QRgb c = screen.pixel(px, py);
                return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
            };
            if (seen[size_t(y) * screen.width() + x] || !red(x, y)) continue;
            // The band's extent, filled from this pixel.
            int left = x, right = x, top = y, bottom = y, area = 0;
            std::vector<QPoint> stack{{x, y}};
            seen[size_t(y) * screen.width() + x] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++area;
                left = std::min(left, p.x()), right = std::max(right, p.x());
                top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint n = p + d;
                    if (n.x() < 0 || n.y() < 0 || n.x() >= screen.width() || n.y() >= screen.height())
                        continue;
                    char& mark = seen[size_t(n.y()) * screen.width() + n.x()];
                    if (!mark && red(n.x(), n.y())) {
                        mark = 1;
                        stack.push_back(n);
                    }
                }
            }
            if (area >= 40) bands += right - left > bottom - top ? 'h' : 'v';
        }
    std::sort(bands.begin(), bands.end());
    return bands;
}

// Waits up to `ms` for the bands to lie as expected; returns how they lie.
std::string WaitForBands(const std::string& expected, int ms) {
    QElapsedTimer timer;
    timer.start();
    std::string bands = BandsOnScreen();
    while (bands != expected && timer.elapsed() < ms) {
        QThread::msleep(100);
        bands = BandsOnScreen();
    }
    return bands;
}

class NemoTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const QString e2e = qEnvironmentVariable("QUILL_E2E_DIR");
        if (e2e.isEmpty()) GTEST_SKIP() << "run by e2e_nemo.sh";
        folder = e2e.toStdString() + (GetParam() ? "/kept" : "/not-kept");
        fs::create_directories(folder);
        photos = {folder + "/photo one.jpg", folder + "/[2024] trip;1#2%3.jpg"};
        for (const std::string& photo : photos) WriteBytes(photo, BandedPhoto());
        const std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString() + "/Harnwick";
        fs::create_directories(config);
        std::ofstream(config + "/Quillon.conf") << "[Main]\nKeepTimestamp=" << GetParam() << "\n";

        nemo.setProgram("setsid");
        nemo.setArguments({"dbus-run-session", "--", "nemo", "--no-desktop", QString::fromStdString(folder)});
        nemo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        nemo.start();
        ASSERT_TRUE(nemo.waitForStarted());
        // Nemo has made its pictures (the large ones, at its standard zoom).
        const QString large = qEnvironmentVariable("XDG_CACHE_HOME") + "/thumbnails/large";
        QElapsedTimer timer;
        timer.start();
        while (QDir(large).entryList(QDir::Files).size() < 2 && timer.elapsed() < 30000) QThread::msleep(200);
        ASSERT_EQ(QDir(large).entryList(QDir::Files).size(), 2) << "Nemo made no thumbnails";
        ASSERT_EQ(WaitForBands("hh", 10000), "hh") << "Nemo shows both photos as stored";
    }
    void TearDown() override {
        if (nemo.processId() > 0) ::kill(-pid_t(nemo.processId()), SIGTERM);
        nemo.waitForFinished(5000);
    }

    // As Nemo's Rotate Right runs it: "quill -r %F", with the display and no terminal.
    void RotateRight() {
        std::vector<std::string> args = {BinaryDir() + "/quill", "-r"};
        args.insert(args.end(), photos.begin(), photos.end());
        const RunResult r = quilltest::Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::string folder;
    std::vector<std::string> photos;
    QProcess nemo;
};

TEST_P(NemoTest, ShowsThePhotosTurned) {
    RotateRight();
    if (!GetParam()) {
        EXPECT_EQ(WaitForBands("vv", 3000), "vv") << "within 3 seconds, without F5";
        return;
    }
    // Nemo holds on to its pictures while the modification time stays.
    QThread::msleep(1000);
    ASSERT_EQ(quilltest::Run({"xdotool", "search", "--onlyvisible", "--class", "nemo", "windowfocus",
                              "--sync", "key", "F5"})
                  .exitCode,
              0);
    EXPECT_EQ(WaitForBands("vv", 1500), "vv") << "F5 shows the refreshed pictures";
}

INSTANTIATE_TEST_SUITE_P(FileTimes, NemoTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Kept" : "NotKept"; });

}  // namespace
