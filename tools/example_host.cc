// Example host: encodes a built-in test picture, or raw pictures from a file,
// in one format mode and writes an H.264 Annex B stream (the parameter sets,
// then one access unit per picture). It uses only sorvel.h and libsorvel.so,
// and refuses what the library would not take before it writes anything.
//
//   example_host [--mode N] [--frames N] [--input FILE --format CODE] [--wide] [--out FILE]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sorvel.h"

namespace {

// Run checks --frames against this bound while the count is still 64-bit, so the later cast to
// uint32_t cannot change it.
constexpr int64_t MAX_FRAMES = 10000;

// What the header's tables say of the modes and the input formats.
using Mode = SorvelFormatModeInfo;
using InputFormat = SorvelInputFormatInfo;
// The header's list macro applies the info macro to its entries, so this table and the input
// format table follow the header without a second list to maintain here.
const Mode MODES[] = {SORVEL_FORMAT_MODES(SORVEL_FORMAT_MODE_INFO)};
const InputFormat INPUT_FORMATS[] = {SORVEL_INPUT_FORMATS(SORVEL_INPUT_FORMAT_INFO)};

// Takes the code as 64 bits so that a typed number is compared whole: 4294967331 is 2^32 + 35 and
// finds nothing, where a cast to 32 bits would turn it into mode 35. The result points into the
// static table, so it stays valid; an unknown code gives nullptr.
const Mode* FindMode(int64_t code) {
  for (const Mode& m : MODES) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

const InputFormat* FindInputFormat(int64_t code) {
  for (const InputFormat& f : INPUT_FORMATS) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// The picture the encode calls take: the mode's raster, or the full width
// with --wide in the 4:2:0 modes (4:2:2 modes always take the full width).
struct Raster {
  uint32_t width, lines;
};
Raster HostRaster(const Mode& m, bool wide) {
  // 1440x1080 becomes 1920x1080 and 960x720 becomes 1280x720 with --wide. The chroma format is not
  // checked here; Run refuses --wide for other modes before calling.
  if (!wide) return {m.width, m.lines};
  return {m.lines == 1080 ? 1920u : 1280u, m.lines};
}

size_t PictureBytes(const InputFormat& f, Raster r) {
  // The column order of bytesPerRow is 1920, 1440, 1280, 960, and any width not tested for falls
  // into the last one. A 7680-byte row at 1080 lines gives 8294400 bytes.
  const int column = r.width == 1920 ? 0 : r.width == 1440 ? 1 : r.width == 1280 ? 2 : 3;
  return size_t(f.bytesPerRow[column]) * r.lines;
}

std::string RateText(const Mode& m) {
  char text[32];
  // Whole rates print without decimals. Others are divided as double, since integer division would
  // drop the fraction: 30000/1001 prints as 29.97.
  if (m.rateDen == 1) {
    std::snprintf(text, sizeof text, "%u", m.rateNum);
  } else {
    std::snprintf(text, sizeof text, "%.2f", double(m.rateNum) / m.rateDen);
  }
  return text;
}

std::string ModeText(const Mode& m) {
  char text[128];
  // The temporary string from RateText lives until the end of this full expression, so its c_str()
  // is still valid while snprintf reads it.
  std::snprintf(text, sizeof text, "%4ux%-4u %-11s %s %s %6s Hz %8u bytes", m.width, m.lines,
                m.scan == SORVEL_SCAN_MBAFF ? "interlaced" : "progressive",
                m.chroma == SORVEL_CHROMA_420 ? "4:2:0" : "4:2:2", m.entropy == SORVEL_ENTROPY_CABAC ? "CABAC" : "CAVLC",
                RateText(m).c_str(), m.accessUnitBytes);
  return text;
}

void PrintHelp() {
  std::printf(
      "usage: example_host [--mode N] [--frames N] [--input FILE --format CODE] [--wide] [--out FILE]\n"
      "\n"
      "Encodes pictures in one format mode and writes an H.264 Annex B stream: the parameter sets, then\n"
      "one access unit per picture.\n"
      "\n"
      "  --mode N       format mode (default 35)\n"
      "  --frames N     pictures to encode, 1 to %lld (default 3); an input file holding fewer gives fewer\n"
      "  --input FILE   raw pictures back to back, each of the layout's size (default: a built-in picture)\n"
      "  --format CODE  the input format of FILE\n"
      "  --wide         full-width pictures (1920 or 1280) in the 4:2:0 modes, scaled 4:3 by the library\n"
      "  --out FILE     the stream (default out.h264); written under a temporary name and renamed at the end\n"
      "\n"
      "Exit status: 0 done, 1 a bad input file or a failure while encoding or writing, 2 a refused command\n"
      "line. A failure leaves the --out FILE as it was and no temporary file.\n"
      "\n"
      "Format modes: raster, scan, chroma, entropy coding, frame rate, access-unit size\n",
      (long long)MAX_FRAMES);
  // Printed from the table FindMode searches, so the codes listed are exactly those --mode
  // accepts.
  for (const Mode& m : MODES) std::printf("  %3u  %s\n", m.code, ModeText(m).c_str());
  std::printf(
      "\n"
      "Input formats: component order, samples, rows; bytes per row at 1920, 1440, 1280 and 960 pixels\n"
      "(a picture is 1080 or 720 such rows). Samples: 16LSB 16-bit words, value in bits 0-9; 8 bytes, x 4;\n"
      "16 and 16U 16-bit words, value in bits 6-15; 16FIXED signed 16-bit, 16384 = 1.0; FLOAT 32-bit floats;\n"
      "10SPLIT 2-bit extensions, then bytes; 10PACKED three 10-bit values per 32-bit word. sorvel.h has\n"
      "the details.\n");
  for (const InputFormat& f : INPUT_FORMATS) {
    std::printf("  %3u  %-39s %-4s %-8s %-19s %5u %5u %5u %5u\n", f.code, f.enumerator, f.orderName, f.samplesName, f.rowsName,
                f.bytesPerRow[0], f.bytesPerRow[1], f.bytesPerRow[2], f.bytesPerRow[3]);
  }
}

// One line naming what is wrong.
int Refuse(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns the status it was given, so a caller can report and leave in one return statement.
// Callers pass strerror(errno) as an argument, which is evaluated before the calls in here can
// change errno.
int Refuse(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Pushes out buffered notes first, so that they come before the error when both streams go to
  // one place.
  std::fflush(stdout);
  std::fputs("example_host: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return status;
}
constexpr int REFUSED = 2;
constexpr int FAILED = 1;

// Decimal, an optional minus sign, nothing else.
bool ParseNumber(const char* text, int64_t* value) {
  const char* p = text[0] == '-' ? text + 1 : text;
  const size_t digits = std::strlen(p);
  // At most 18 digits, leading zeros included: 999999999999999999 still fits in int64_t, so
  // strtoll cannot overflow. An empty text, a lone minus, a plus sign or a space is refused, and
  // *value is then left alone.
  if (digits == 0 || digits > 18 || std::strspn(p, "0123456789") != digits) return false;
  *value = std::strtoll(text, nullptr, 10);
  return true;
}

struct Options {
  int64_t mode = 35, frames = 3, format = 0;
  // formatGiven is kept apart from the code because a format of 0 could be either the default or a
  // typed --format 0.
  bool formatGiven = false, wide = false, help = false;
  std::string input, out = "out.h264";
};

// 0, or the exit status of a refusal it has reported.
int Parse(int argc, char** argv, Options* o) {
  // A repeated option overwrites the earlier value. --help does not end the loop, so a bad option
  // after it is still refused.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o->help = true;
      continue;
    }
    if (a == "--wide") {
      o->wide = true;
      continue;
    }
    // Tested before the check for a missing value, so an unknown last argument is reported as
    // unknown. It also leaves only the three numeric options for the final else below.
    if (a != "--mode" && a != "--frames" && a != "--format" && a != "--input" && a != "--out") {
      return Refuse(REFUSED, "unknown option '%s' (--help lists the options)", argv[i]);
    }
    if (i + 1 >= argc) return Refuse(REFUSED, "%s needs a value", argv[i]);
    // The next argument is the value whatever it looks like: --frames -1 reaches ParseNumber and
    // is refused by range in Run, and --out --wide names a file "--wide".
    const char* v = argv[++i];
    if (a == "--input") {
      o->input = v;
    } else if (a == "--out") {
      o->out = v;
    } else {
      int64_t n = 0;
      if (!ParseNumber(v, &n)) return Refuse(REFUSED, "%s: '%s' is not a number", a.c_str(), v);
      (a == "--mode" ? o->mode : a == "--frames" ? o->frames : o->format) = n;
      // Stays true once set, so a later --mode or --frames does not clear it.
      o->formatGiven = o->formatGiven || a == "--format";
    }
  }
  return 0;
}

// A 16-byte-aligned buffer, as every picture layout needs.
struct AlignedBuffer {
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes become
  // 112. data is null if the allocation fails, which the user of the buffer has to check.
  explicit AlignedBuffer(size_t bytes) : data(static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16))) {}
  ~AlignedBuffer() { std::free(data); }
  // The destructor frees data, so a copy would free the same block twice.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* data;
};

// Gradients, edges, texture and a moving disc, as INPUT_YUYV_16LSB.
void BuiltInPicture(Raster r, uint32_t frame, uint8_t* bytes) {
  const int w = int(r.width), h = int(r.lines);
  uint16_t* pic = reinterpret_cast<uint16_t*>(bytes);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      // Two pixels share four 16-bit words: luma, Cb, luma, Cr. At width 1920, the pair at x = 2,
      // y = 1 starts at word (1920 + 2) * 2 = 3844. The step of two needs an even width.
      uint16_t* p = &pic[(size_t(y) * w + x) * 2];
      for (int k = 0; k < 2; ++k) {
        const double fx = double(x + k) / w, fy = double(y) / h;
        double luma = 200 + 500 * fx + 120 * std::sin(fy * 18.0 + fx * 7.0);
        if ((x / 64 + y / 64) % 2 == 0 && fy > 0.6) luma += 150;  // checker edges
        // The centre moves right by 1% of the width per picture. With a radius of 0.1 the disc has
        // left the picture from frame 80 on, where cx is 1.1. Distances are fractions of width and
        // height, so in pixels it is an ellipse.
        const double cx = 0.3 + 0.01 * frame, cy = 0.4;
        if ((fx - cx) * (fx - cx) + (fy - cy) * (fy - cy) < 0.01) luma = 900;  // a moving disc
        luma += ((x + k) * 7 + y * 13) % 23;                                   // texture
        // Keeps luma in the 10-bit video range; the brightest sum, 200 + 500 + 120 + 150 + 22 =
        // 992, would exceed it. Chroma needs no clamp, as 512 plus or minus 200 stays within 312
        // to 712.
        p[k == 0 ? 0 : 2] = uint16_t(std::lround(std::fmin(std::fmax(luma, 64), 940)));
      }
      p[1] = uint16_t(512 + std::lround(200 * std::sin(double(x) / w * 6.0)));
      p[3] = uint16_t(512 + std::lround(180 * std::cos(double(y) / h * 5.0)));
    }
  }
}

const char* ErrorCodeText(int32_t code) {
  switch (code) {
    case ERROR_CODE_OVERFLOW: return "the picture did not fit into the access unit";
    case ERROR_CODE_OUT_OF_MEMORY: return "out of memory";
    case ERROR_CODE_UNKNOWN: return "the library refused the call";
    default: return "the encode call failed";
  }
}

// The stream under a temporary name beside the final one: renamed by Commit,
// removed when the run ends otherwise.
class OutputFile {
 public:
  ~OutputFile() {
    if (file_) std::fclose(file_);
    // temp_ is non-empty from a successful mkstemp until a successful rename, so this removes the
    // partial file after any failure, including one in Commit, and does nothing after success.
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  bool Open(const std::string& path) {
    path_ = path;
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".partial-XXXXXX";
    // sizeof counts the terminating zero, so the vector holds a C string that mkstemp can rewrite
    // in place. Having the same directory as the target keeps the rename within it.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // Set only once the file exists, and before fdopen, so a failure there still gets the file
    // removed.
    temp_ = name.data();
    // The mask can only be read by setting it, hence the second call to put it back. A mask of 022
    // gives the file mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // mkstemp's 0600 would outlive the rename
    file_ = fdopen(fd, "wb");
    // Without a stream nothing else owns the descriptor.
    if (!file_) close(fd);
    return file_ != nullptr;
  }
  // Data may still sit in the stream's buffer after a true result; a full disk may show only when
  // Commit closes the file.
  bool Write(const uint8_t* bytes, size_t n) { return std::fwrite(bytes, 1, n, file_) == n; }
  bool Commit() {
    // Closing flushes the last data, so its result must be known before the rename replaces the
    // target. file_ is cleared either way, because the stream is gone even when fclose fails.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    temp_.clear();
    return true;
  }

 private:
  std::string path_, temp_;
  FILE* file_ = nullptr;
};

// Checks run from cheap to costly: the command line (status 2), the input file, the encoder, and
// only then the output. Each early return lets the destructors close the files and the encoder and
// remove the temporary file.
int Run(const Options& o) {
  const Mode* mode = FindMode(o.mode);
  if (!mode) return Refuse(REFUSED, "mode %lld is not a format mode (--help lists them)", (long long)o.mode);
  if (o.frames < 1 || o.frames > MAX_FRAMES) {
    return Refuse(REFUSED, "--frames must be between 1 and %lld, not %lld", (long long)MAX_FRAMES,
                  (long long)o.frames);
  }
  if (o.input.empty() && o.formatGiven) return Refuse(REFUSED, "--format applies only to --input");
  if (!o.input.empty() && !o.formatGiven) return Refuse(REFUSED, "--input needs --format CODE");
  // Without an input file the layout is fixed to the one BuiltInPicture writes.
  const InputFormat* format = FindInputFormat(o.input.empty() ? int64_t(INPUT_YUYV_16LSB) : o.format);
  if (!format) return Refuse(REFUSED, "input code %lld is not an input format (--help lists them)", (long long)o.format);
  if (o.wide && mode->chroma != SORVEL_CHROMA_420) {
    return Refuse(REFUSED, "--wide applies only to the 4:2:0 modes (1440 and 960 wide); mode %u takes %ux%u pictures",
                  mode->code, mode->width, mode->lines);
  }
  const Raster raster = HostRaster(*mode, o.wide);
  const size_t pictureBytes = PictureBytes(*format, raster);

  // The input holds whole pictures; fewer than --frames encodes those it holds.
  uint32_t frames = uint32_t(o.frames);
  // Stays null for the built-in picture, and the encode loop uses that to choose its source. The
  // deleter is not called for null.
  std::unique_ptr<FILE, int (*)(FILE*)> in(nullptr, &std::fclose);
  if (!o.input.empty()) {
    struct stat st;
    if (stat(o.input.c_str(), &st) != 0) return Refuse(FAILED, "cannot read %s: %s", o.input.c_str(), strerror(errno));
    // The picture count comes from st_size, which does not tell the length of a pipe or device.
    if (!S_ISREG(st.st_mode)) return Refuse(FAILED, "%s is not a regular file", o.input.c_str());
    const uint64_t size = uint64_t(st.st_size);
    if (size == 0) return Refuse(FAILED, "%s holds no picture", o.input.c_str());
    // With 8294400-byte pictures, a file of 25000000 bytes holds three and leaves 116800 over, so
    // it is refused; this often reveals a wrong --format or --mode.
    if (size % pictureBytes != 0) {
      return Refuse(FAILED, "%s holds %llu bytes, not a whole number of %zu-byte pictures (code %u at %ux%u)",
                    o.input.c_str(), (unsigned long long)size, pictureBytes, format->code, raster.width, raster.lines);
    }
    const uint64_t held = size / pictureBytes;
    if (held < frames) {
      std::printf("%s holds %llu picture%s, fewer than --frames %u: encoding %s\n", o.input.c_str(),
                  (unsigned long long)held, held == 1 ? "" : "s", frames, held == 1 ? "it" : "those");
      // held is below frames here, so the cast loses nothing. A longer file is simply read up to
      // --frames.
      frames = uint32_t(held);
    }
    in.reset(std::fopen(o.input.c_str(), "rb"));
    if (!in) return Refuse(FAILED, "cannot read %s: %s", o.input.c_str(), strerror(errno));
  }

  std::unique_ptr<EncoderHandle, int32_t (*)(EncoderHandle*)> enc(SorvelOpenEncoder(mode->code), &SorvelCloseEncoder);
  if (!enc) return Refuse(FAILED, "cannot open an encoder for mode %u", mode->code);
  uint32_t auBytes = 0;
  uint8_t block[SORVEL_PARAMETER_SET_BLOCK_SIZE];
  // auBytes sizes the access-unit buffer and each write in the loop below.
  if (SorvelGetStreamSize(enc.get(), &auBytes) != SORVEL_OK || SorvelGetParameterSet(enc.get(), block) != SORVEL_OK) {
    return Refuse(FAILED, "the encoder of mode %u answers no queries", mode->code);
  }

  struct stat outStat;
  // Caught now, because the rename onto a directory would fail only after all pictures were
  // encoded. A failing stat is fine: the file usually does not exist yet.
  if (stat(o.out.c_str(), &outStat) == 0 && S_ISDIR(outStat.st_mode)) {
    return Refuse(FAILED, "cannot write %s: it is a directory", o.out.c_str());
  }
  OutputFile out;
  if (!out.Open(o.out)) return Refuse(FAILED, "cannot write %s: %s", o.out.c_str(), strerror(errno));
  // The AUD and SPS from byte 0 (the SPS ends on a non-zero byte), the PPS at its offset.
  size_t spsEnd = SORVEL_PARAMETER_SET_PPS_OFFSET;
  while (spsEnd > 0 && block[spsEnd - 1] == 0) --spsEnd;
  // Zero padding between the SPS and the PPS offset is left out: if the last non-zero byte is at
  // index 40, spsEnd is 41. A failed write skips the loop and is reported after it.
  bool written =
      out.Write(block, spsEnd) && out.Write(block + SORVEL_PARAMETER_SET_PPS_OFFSET, SORVEL_PARAMETER_SET_PPS_SIZE);

  AlignedBuffer picture(pictureBytes), au(auBytes);
  if (!picture.data || !au.data) return Refuse(FAILED, "out of memory for a %zu-byte picture", pictureBytes);
  for (uint32_t f = 0; f < frames && written; ++f) {
    if (in) {
      // The size was checked earlier, so a short read means a read error or a file that shrank
      // meanwhile.
      if (std::fread(picture.data, 1, pictureBytes, in.get()) != pictureBytes) {
        return Refuse(FAILED, "reading picture %u of %s failed", f, o.input.c_str());
      }
    } else {
      BuiltInPicture(raster, f, picture.data);
    }
    // pictureCount f: the first unit follows the parameter sets' own delimiter.
    if (SorvelEncodeAFrame(enc.get(), picture.data, au.data, f, format->code, o.wide ? 1 : 0) != SORVEL_OK) {
      const int32_t code = SorvelGetEncoderErrorCode(enc.get());
      return Refuse(FAILED, "picture %u: %s (error code %d)", f, ErrorCodeText(code), code);
    }
    // Writes auBytes for every picture, so the stream grows by the same amount each time.
    written = out.Write(au.data, auBytes);
  }
  // After a failed write Commit is not called, so the old target stays and the destructor removes
  // the partial file.
  if (!written || !out.Commit()) return Refuse(FAILED, "writing %s failed: %s", o.out.c_str(), strerror(errno));
  std::printf("mode %u: %u picture%s of code %u at %ux%u -> %s, access units of %u bytes\n", mode->code, frames,
              frames == 1 ? "" : "s", format->code, raster.width, raster.lines, o.out.c_str(), auBytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int refused = Parse(argc, argv, &o)) return refused;
  // Help comes before Run's checks, so --mode 999 --help prints the help and exits with 0.
  if (o.help) {
    PrintHelp();
    return 0;
  }
  return Run(o);
}
