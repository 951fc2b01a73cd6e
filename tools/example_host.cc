// Example host: encodes a built-in test picture (or raw pictures from a file)
// in one format mode and writes an H.264 Annex B stream.
//
//   example_host [--mode N] [--frames N] [--input FILE --format CODE [--wide]] [--out FILE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encode_call.h"
#include "sorvel.h"

namespace {

struct Options {
  uint32_t mode = 35;
  uint32_t frames = 3;
  uint32_t format = INPUT_YUYV_16LSB;
  uint32_t wide = 0;
  std::string input;
  std::string out = "out.h264";
};

void Usage() {
  std::fprintf(stderr,
               "usage: example_host [--mode N] [--frames N] [--input FILE --format CODE [--wide]] "
               "[--out FILE]\n");
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](uint32_t* v) {
      if (i + 1 >= argc) return false;
      *v = uint32_t(std::strtoul(argv[++i], nullptr, 0));
      return true;
    };
    if (a == "--mode") {
      if (!value(&o->mode)) return false;
    } else if (a == "--frames") {
      if (!value(&o->frames)) return false;
    } else if (a == "--format") {
      if (!value(&o->format)) return false;
    } else if (a == "--wide") {
      o->wide = 1;
    } else if (a == "--input" && i + 1 < argc) {
      o->input = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      o->out = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Host raster of the mode: 4:2:0 modes take their own width, or the full
// width with --wide.
void HostRaster(uint32_t auSize, uint32_t mode, uint32_t wide, int* w, int* h) {
  (void)auSize;
  const bool is1080 = !(mode == 8 || mode == 9 || mode == 40 || mode == 41 || mode == 72 || mode == 73 ||
                        mode == 256 || mode == 257 || mode == 258 || mode == 260 || mode == 261 || mode == 262 ||
                        mode == 264 || mode == 265 || mode == 268 || mode == 269 || (mode >= 272 && mode <= 276));
  const bool narrow = mode <= 9 || (mode >= 256 && mode <= 259) || (mode >= 264 && mode <= 267);
  *h = is1080 ? 1080 : 720;
  if (narrow && !wide) {
    *w = is1080 ? 1440 : 960;
  } else {
    *w = is1080 ? 1920 : 1280;
  }
}

// A picture with gradients, edges, texture and a moving element, as 16-bit
// Y0 Cb Y1 Cr words with the 10-bit value in the low bits.
std::vector<uint16_t> BuiltInPicture(int w, int h, uint32_t frame) {
  std::vector<uint16_t> pic(size_t(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      uint16_t* p = &pic[(size_t(y) * w + x) * 2];
      for (int k = 0; k < 2; ++k) {
        const double fx = double(x + k) / w, fy = double(y) / h;
        double luma = 200 + 500 * fx + 120 * std::sin(fy * 18.0 + fx * 7.0);
        if ((x / 64 + y / 64) % 2 == 0 && fy > 0.6) luma += 150;  // checker edges
        const double cx = 0.3 + 0.01 * frame, cy = 0.4;
        if ((fx - cx) * (fx - cx) + (fy - cy) * (fy - cy) < 0.01) luma = 900;  // a moving disc
        luma += ((x + k) * 7 + y * 13) % 23;                                   // texture
        p[k == 0 ? 0 : 2] = uint16_t(std::lround(std::fmin(std::fmax(luma, 64), 940)));
      }
      p[1] = uint16_t(512 + std::lround(200 * std::sin(double(x) / w * 6.0)));
      p[3] = uint16_t(512 + std::lround(180 * std::cos(double(y) / h * 5.0)));
    }
  }
  return pic;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    Usage();
    return 2;
  }
  EncoderHandle* enc = SorvelOpenEncoder(o.mode);
  if (!enc) {
    std::fprintf(stderr, "mode %u is not a format mode\n", o.mode);
    return 1;
  }
  uint32_t auSize = 0;
  SorvelGetStreamSize(enc, &auSize);
  std::vector<uint8_t> parameterSets(512);
  SorvelGetParameterSet(enc, parameterSets.data());

  FILE* out = std::fopen(o.out.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
    return 1;
  }
  // The block holds the AUD and SPS from byte 0 and the PPS from byte 256.
  size_t spsEnd = 255;
  while (spsEnd > 0 && parameterSets[spsEnd] == 0) --spsEnd;
  std::fwrite(parameterSets.data(), 1, spsEnd + 1, out);
  std::fwrite(parameterSets.data() + 256, 1, 9, out);

  FILE* in = nullptr;
  if (!o.input.empty()) {
    in = std::fopen(o.input.c_str(), "rb");
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", o.input.c_str());
      return 1;
    }
  }
  int w = 0, h = 0;
  HostRaster(auSize, o.mode, o.wide, &w, &h);
  std::vector<uint8_t> au(auSize);
  int status = 0;
  std::printf("mode %u, %dx%d host picture, access unit %u bytes\n", o.mode, w, h, auSize);
  for (uint32_t f = 0; f < o.frames; ++f) {
    std::vector<uint8_t> raw;
    if (in) {
      // A raw file holds pictures back to back; the size is the layout's own.
      std::fseek(in, 0, SEEK_END);
      const long fileSize = std::ftell(in);
      const long pictureBytes = fileSize / long(o.frames ? o.frames : 1);
      raw.resize(size_t(pictureBytes) + 64);
      std::fseek(in, long(f) * pictureBytes, SEEK_SET);
      if (std::fread(raw.data(), 1, size_t(pictureBytes), in) != size_t(pictureBytes)) {
        std::fprintf(stderr, "short read\n");
        return 1;
      }
    } else {
      std::vector<uint16_t> pic = BuiltInPicture(w, h, f);
      raw.assign(reinterpret_cast<uint8_t*>(pic.data()), reinterpret_cast<uint8_t*>(pic.data() + pic.size()));
    }
    const int32_t r = SorvelEncodeAFrame(enc, raw.data(), au.data(), f, in ? o.format : uint32_t(INPUT_YUYV_16LSB), o.wide);
    const int32_t err = SorvelGetEncoderErrorCode(enc);
    int32_t qp = 0;
    uint32_t attempts = 0;
    sorvel::LastEncodeInfo(reinterpret_cast<sorvel::EncoderHandle*>(enc), &qp, &attempts);
    std::printf("picture %u: result %d, error code %d, QP %d, %u attempts, %u bytes\n", f, r, err, qp, attempts,
                auSize);
    if (r != 0) {
      status = 1;
      continue;
    }
    std::fwrite(au.data(), 1, au.size(), out);
  }
  if (in) std::fclose(in);
  std::fclose(out);
  SorvelCloseEncoder(enc);
  return status;
}
