#include "test_support.h"

#include <turbojpeg.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace qt {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* root = std::getenv("QUILL_TEST_ROOT");
    std::string pattern = std::string(root ? root : "/tmp") + "/t-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files or folders behind.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TestDataPath(const std::string& relative) { return std::string(QUILL_TESTDATA_DIR) + "/" + relative; }
std::string BinaryDir() { return QUILL_BINARY_DIR; }
std::string SourceDir() { return QUILL_SOURCE_DIR; }

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes out;
    out.reserve(head.size() + tail.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

int ToTjSampling(Sampling s) {
    switch (s) {
    case Sampling::S444: return TJSAMP_444;
    case Sampling::S422: return TJSAMP_422;
    case Sampling::S420: return TJSAMP_420;
    case Sampling::S440: return TJSAMP_440;
    case Sampling::Gray: return TJSAMP_GRAY;
    }
    return TJSAMP_420;
}

// Big- or little-endian writer for building TIFF blocks.
struct TiffWriter {
    bool big;
    Bytes out;
    void u16(uint16_t v) {
        if (big) { out.push_back(v >> 8); out.push_back(v & 0xFF); }
        else { out.push_back(v & 0xFF); out.push_back(v >> 8); }
    }
    void u32(uint32_t v) {
        if (big) { u16(v >> 16); u16(v & 0xFFFF); }
        else { u16(v & 0xFFFF); u16(v >> 16); }
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag); u16(type); u32(count);
        if (type == 3 && count == 1) { u16(uint16_t(value)); u16(0); }
        else u32(value);
    }
};

}  // namespace

Bytes MakeJpeg(const JpegSpec& spec) {
    std::vector<unsigned char> rgb(size_t(spec.width) * spec.height * 3);
    unsigned state = spec.seed * 2654435761u + 1;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            state = state * 1103515245u + 12345u;
            unsigned char* p = &rgb[(size_t(y) * spec.width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / std::max(1, spec.width - 1));
            p[1] = static_cast<unsigned char>(y * 255 / std::max(1, spec.height - 1));
            p[2] = static_cast<unsigned char>((state >> 16) & 0xFF);
        }
    return EncodeJpeg(rgb, spec.width, spec.height, TJPF_RGB, ToTjSampling(spec.sampling), spec.quality,
                      spec.progressive ? TJFLAG_PROGRESSIVE : 0);
}

Bytes EncodeJpeg(const std::vector<unsigned char>& pixels, int width, int height, int pixelFormat,
                 int subsampling, int quality, int flags) {
    tjhandle h = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, pixels.data(), width, 0, height, pixelFormat, &jpeg, &size, subsampling,
                               quality, flags);
    Bytes result;
    if (rc == 0) result.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(h);
    if (rc != 0) throw std::runtime_error("tjCompress2 failed");
    return result;
}

Bytes MakeExifSegment(const ExifSpec& spec) {
    TiffWriter w{spec.bigEndian, {}};
    const bool hasExifIfd = spec.pixelX > 0 || spec.pixelY > 0;
    const bool hasThumb = !spec.thumbnail.empty();
    const uint16_t ifd0Count = uint16_t((spec.orientation ? 1 : 0) + (hasExifIfd ? 1 : 0));
    // Layout: header(8) IFD0 [Exif IFD] [IFD1] [thumbnail]
    const uint32_t ifd0Size = 2 + 12 * ifd0Count + 4;
    const uint32_t exifIfdOffset = 8 + ifd0Size;
    const uint32_t exifIfdSize = hasExifIfd ? 2 + 12 * 2 + 4 : 0;
    const uint32_t ifd1Offset = exifIfdOffset + exifIfdSize;
    const uint32_t ifd1Size = 2 + 12 * 2 + 4;
    const uint32_t thumbOffset = ifd1Offset + ifd1Size;

    w.out.push_back(spec.bigEndian ? 'M' : 'I');
    w.out.push_back(spec.bigEndian ? 'M' : 'I');
    w.u16(42);
    w.u32(8);
    w.u16(ifd0Count);
    if (spec.orientation) w.entry(0x0112, 3, 1, uint32_t(spec.orientation));
    if (hasExifIfd) w.entry(0x8769, 4, 1, exifIfdOffset);
    w.u32(hasThumb ? ifd1Offset : 0);
    if (hasExifIfd) {
        w.u16(2);
        w.entry(0xA002, 4, 1, uint32_t(spec.pixelX));
        w.entry(0xA003, 4, 1, uint32_t(spec.pixelY));
        w.u32(0);
    }
    if (hasThumb) {
        w.u16(2);
        w.entry(0x0201, 4, 1, thumbOffset);
        w.entry(0x0202, 4, 1, uint32_t(spec.thumbnail.size()));
        w.u32(0);
        w.out.insert(w.out.end(), spec.thumbnail.begin(), spec.thumbnail.end());
    }
    Bytes seg = Concat({0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0}, w.out);
    const size_t length = seg.size() - 2;
    if (length > 0xFFFF) throw std::runtime_error("EXIF segment too large");
    seg[2] = uint8_t(length >> 8);
    seg[3] = uint8_t(length & 0xFF);
    return seg;
}

Bytes MakeXmpSegment(int orientation) {
    const std::string ns = "http://ns.adobe.com/xap/1.0/";
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='" +
        std::to_string(orientation) +
        "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    Bytes seg = {0xFF, 0xE1, 0, 0};
    seg.insert(seg.end(), ns.begin(), ns.end());
    seg.push_back(0);
    seg.insert(seg.end(), packet.begin(), packet.end());
    const size_t length = seg.size() - 2;
    seg[2] = uint8_t(length >> 8);
    seg[3] = uint8_t(length & 0xFF);
    return seg;
}

Bytes InsertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    size_t rest = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) rest = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + long(rest), jpeg.end());
    return out;
}

Pixels Decode(const Bytes& jpeg) {
    Pixels p;
    tjhandle h = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &p.width, &p.height, &subsamp, &colorspace) == 0) {
        p.rgb.resize(size_t(p.width) * p.height * 3);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0) != 0)
            p = Pixels{};
    }
    tjDestroy(h);
    return p;
}

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
              const RunOptions& options) {
    TempDir scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& extra : extraEnv) {
        const std::string key = extra.substr(0, extra.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& v) { return v.rfind(key, 0) == 0; }),
                  env.end());
        if (extra.size() > key.size()) env.push_back(extra);  // "NAME=" alone unsets NAME
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        // A hang must fail the test, not the whole run.
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 5) {
            if (waited >= options.timeoutSeconds * 1000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(5000);
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

bool HaveProgram(const std::string& name) {
    return Run({"sh", "-c", "command -v " + name}).exitCode == 0;
}

}  // namespace qt
