#pragma once
// Shared helpers for the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "safe_replace.h"

namespace qt {  // quill test helpers

using quill::Bytes;

// A fresh folder under the test run's temporary root, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The camera and orientation samples of the shared test data.
std::string TestDataPath(const std::string& relative);
// The build tree (the program, its library and "lang").
std::string BinaryDir();
std::string SourceDir();

Bytes ReadBytes(const std::string& path);
// head followed by tail.
Bytes Concat(const Bytes& head, const Bytes& tail);
void WriteBytes(const std::string& path, const Bytes& data);

enum class Sampling { S444, S422, S420, S440, Gray };

struct JpegSpec {
    int width = 64, height = 48;
    Sampling sampling = Sampling::S420;
    bool progressive = false;
    int quality = 85;
    unsigned seed = 1;  // the picture is a seeded pattern, different per seed
};

// A synthetic JPEG (no APPn segments but TurboJPEG's JFIF).
Bytes MakeJpeg(const JpegSpec& spec);
// Encodes pixels with TurboJPEG (pixelFormat TJPF_*, subsampling TJSAMP_*, flags TJFLAG_*).
Bytes EncodeJpeg(const std::vector<unsigned char>& pixels, int width, int height, int pixelFormat,
                 int subsampling, int quality, int flags = 0);

struct ExifSpec {
    bool bigEndian = false;
    int orientation = 1;             // 0: no orientation tag
    int pixelX = 0, pixelY = 0;      // 0: no Exif sub-directory
    Bytes thumbnail;                 // non-empty: an IFD1 JPEG thumbnail
};

// The APP1 "Exif" segment (FF E1 ...) described by `spec`.
Bytes MakeExifSegment(const ExifSpec& spec);
// An APP1 XMP segment carrying tiff:Orientation.
Bytes MakeXmpSegment(int orientation);
// Inserts segments right after SOI, dropping TurboJPEG's JFIF APP0.
Bytes InsertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments);

// Decoded pixels (RGB, 3 bytes a pixel).
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool operator==(const Pixels& o) const {
        return width == o.width && height == o.height && rgb == o.rgb;
    }
};
Pixels Decode(const Bytes& jpeg);

// Runs a program with arguments, no shell; captures output. stdin is /dev/null.
// extraEnv holds "NAME=value" to set and "NAME=" to unset. A program that
// runs longer than timeoutSeconds is killed (exit code 128 + SIGKILL).
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
struct RunOptions {
    std::string workingDir;  // empty: the test's own
    int timeoutSeconds = 120;
};
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
              const RunOptions& options = {});
bool HaveProgram(const std::string& name);

}  // namespace qt
