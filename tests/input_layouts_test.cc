// Whole encode calls over the host layouts: full-width pictures scaled 4:3 in
// the 4:2:0 modes come back close to the source, and one image handed in every
// one of the 89 input-format codes decodes, for each code, to exactly the
// picture its layout can carry, within the layout's precision of the 16-bit
// Y'CbCr handing of the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert_driver.h"
#include "convert_model.h"
#include "convert_rgb_model.h"
#include "layout_packers.h"
#include "sorvel.h"
#include "state/frame_encoder.h"
#include "support/encode_harness.h"

namespace {

using namespace layout_packers;
using sorvel_test::Planar;
using sorvel_test::TestEncoder;

// --- Measures ---------------------------------------------------------------

double MeanAbsDiff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / a.size();
}

double PsnrOf(double squaredErrorSum, size_t count) {
  const double mse = squaredErrorSum / double(count);
  return mse <= 0 ? 99.0 : 10 * std::log10(1023.0 * 1023.0 / mse);
}

// Empty when the pictures are equal, else where and by how much they differ.
std::string DescribeDifference(const Planar& got, const Planar& want) {
  if (got.width != want.width || got.height != want.height || got.chromaHeight != want.chromaHeight) {
    return "raster differs";
  }
  const struct {
    const char* name;
    const std::vector<uint16_t>* a;
    const std::vector<uint16_t>* b;
    int width;
  } planes[3] = {{"Y", &got.y, &want.y, got.width},
                 {"Cb", &got.cb, &want.cb, got.chromaWidth},
                 {"Cr", &got.cr, &want.cr, got.chromaWidth}};
  for (const auto& p : planes) {
    for (size_t i = 0; i < p.a->size(); ++i) {
      if ((*p.a)[i] != (*p.b)[i]) {
        char text[160];
        std::snprintf(text, sizeof text, "%s differs first at x %zu y %zu (%d, want %d); mean abs diff %.3f",
                      p.name, i % p.width, i / p.width, (*p.a)[i], (*p.b)[i], MeanAbsDiff(*p.a, *p.b));
        return text;
      }
    }
  }
  return "";
}

// Encodes one host picture and checks that libavcodec decodes the access unit
// to the encoder's reconstruction; `decoded` then holds that picture.
std::string EncodeAndDecode(TestEncoder& enc, const void* picture, uint32_t code, uint32_t wide, Planar* decoded) {
  const int32_t r = enc.Encode(picture, code, wide);
  if (r != 0) {
    return "encode call returned " + std::to_string(r) + ", error code " +
           std::to_string(SorvelGetEncoderErrorCode(reinterpret_cast<::EncoderHandle*>(enc.handle())));
  }
  if (sorvel_test::CountSliceNalUnits(enc.accessUnit()) != 10) return "access unit without ten slices";
  const std::string e = sorvel_test::CheckDecodesToReconstruction(enc);
  if (!e.empty()) return e;
  *decoded = enc.Reconstruction();
  return "";
}

// --- Test-side up-scaling of the 4:2:0 modes' coded pictures -----------------

// Catmull-Rom interpolation of a row of n samples onto 4n/3 samples: the
// down-scaler puts coded sample j on host sample 4j/3, so host sample x lies
// at coded position 3x/4.
void UpscaleRow43(const double* in, int n, double* out) {
  auto at = [&](int i) { return in[i < 0 ? 0 : (i >= n ? n - 1 : i)]; };
  for (int x = 0; x < 4 * n / 3; ++x) {
    const double u = 0.75 * x;
    const int i = int(u);
    const double t = u - i;
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    out[x] = p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
  }
}

// 4:2:0 chroma plane (cw x rows/2) back to 4:2:2 rows by linear
// interpolation at the filters' sites: per field in 1080-line pictures (top
// field samples at field rows 2i + 1/4, bottom field at 2i + 3/4), per frame
// in 720-line pictures (frame rows 2k + 1/2).
std::vector<double> UpsampleChromaRows(const std::vector<uint16_t>& plane, int cw, int rows) {
  std::vector<double> out(size_t(cw) * rows);
  const int half = rows / 2;
  for (int col = 0; col < cw; ++col) {
    auto s = [&](int row) { return double(plane[size_t(row) * cw + col]); };
    auto put = [&](int row, double v) { out[size_t(row) * cw + col] = v; };
    if (rows == 1080) {
      const int n = half / 2;  // 4:2:0 rows per field
      auto c = [&](int i) { return s(2 * std::min(std::max(i, 0), n - 1)); };
      auto e = [&](int i) { return s(2 * std::min(std::max(i, 0), n - 1) + 1); };
      for (int i = 0; i < n; ++i) {
        put(4 * i, (c(i - 1) + 7 * c(i)) / 8);
        put(4 * i + 2, (5 * c(i) + 3 * c(i + 1)) / 8);
        put(4 * i + 1, (3 * e(i - 1) + 5 * e(i)) / 8);
        put(4 * i + 3, (7 * e(i) + e(i + 1)) / 8);
      }
    } else {
      auto c = [&](int k) { return s(std::min(std::max(k, 0), half - 1)); };
      for (int k = 0; k < half; ++k) {
        put(2 * k, (c(k - 1) + 3 * c(k)) / 4);
        put(2 * k + 1, (3 * c(k) + c(k + 1)) / 4);
      }
    }
  }
  return out;
}

struct Psnrs {
  double luma, chroma;
};

// PSNR of a decoded 4:2:0 picture of a full-width host picture, scaled back to
// the host raster, against that host picture.
Psnrs ScaledBackPsnr(const Planar& decoded, const sorvel_test::HostPicture& host) {
  const int W = host.width, H = host.height, cw = W / 2;
  const int codedW = decoded.width, codedCw = decoded.chromaWidth;
  double lumaSq = 0, chromaSq = 0;
  std::vector<double> in(codedW), out(W);
  for (int r = 0; r < H; ++r) {
    for (int x = 0; x < codedW; ++x) in[x] = decoded.y[size_t(r) * codedW + x];
    UpscaleRow43(in.data(), codedW, out.data());
    for (int x = 0; x < W; ++x) {
      const double d = out[x] - host.y[size_t(r) * W + x];
      lumaSq += d * d;
    }
  }
  for (int plane = 0; plane < 2; ++plane) {
    const std::vector<double> rows = UpsampleChromaRows(plane ? decoded.cr : decoded.cb, codedCw, H);
    const std::vector<uint16_t>& src = plane ? host.cr : host.cb;
    std::vector<double> wideRow(cw);
    for (int r = 0; r < H; ++r) {
      UpscaleRow43(&rows[size_t(r) * codedCw], codedCw, wideRow.data());
      for (int k = 0; k < cw; ++k) {
        const double d = wideRow[k] - src[size_t(r) * cw + k];
        chromaSq += d * d;
      }
    }
  }
  return {PsnrOf(lumaSq, size_t(W) * H), PsnrOf(chromaSq, size_t(cw) * H * 2)};
}

// --- Full-width host pictures in the 4:2:0 modes ------------------------------

// Measured on the natural-looking picture (MakeNaturalYcbcrPicture, seed 11):
// mode 1 luma 51.4 dB, chroma 47.1 dB; mode 3 luma 51.5 dB, chroma 47.1 dB;
// mode 8 luma 51.4 dB, chroma 47.8 dB. The limits sit 3 dB below. Chroma loses
// more: it is halved vertically as well, and the picture has hard colour edges.
struct WideCase {
  uint32_t mode;
  int width, height;
  double minLumaPsnr, minChromaPsnr;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << "mode " << c.mode << ", " << c.width << "x" << c.height; }

class FullWidthInput : public ::testing::TestWithParam<WideCase> {};

TEST_P(FullWidthInput, DecodesAndScalesBackCloseToTheSource) {
  const WideCase c = GetParam();
  TestEncoder enc(c.mode, 1);
  ASSERT_NE(enc.worker(), nullptr);
  const sorvel_test::HostPicture host = MakeNaturalYcbcrPicture(c.width, c.height, 11);
  const std::vector<uint16_t> packed = host.PackYuyv16Lsb();
  Planar decoded;
  ASSERT_EQ(EncodeAndDecode(enc, packed.data(), INPUT_YUYV_16LSB, 1, &decoded), "");
  ASSERT_EQ(decoded.width, c.width * 3 / 4);
  const Psnrs psnr = ScaledBackPsnr(decoded, host);
  std::printf("[ measured ] mode %u, %dx%d scaled to %d and back: luma %.2f dB, chroma %.2f dB\n", c.mode,
              c.width, c.height, decoded.width, psnr.luma, psnr.chroma);
  EXPECT_GE(psnr.luma, c.minLumaPsnr);
  EXPECT_GE(psnr.chroma, c.minChromaPsnr);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullWidthInput,
                         ::testing::Values(WideCase{1, 1920, 1080, 48.4, 44.0}, WideCase{3, 1920, 1080, 48.5, 44.0},
                                           WideCase{8, 1280, 720, 48.4, 44.8}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// --- What each layout carries of one image -----------------------------------

// The 4:2:2 picture (values on the 10-bit scale) that the R'G'B' pipeline makes
// of an R'G'B' picture: the Q14 matrix and the 31-tap chroma decimation.
sorvel_test::HostPicture RgbPipelinePicture(const RgbImage& img) {
  sorvel_test::HostPicture p;
  p.width = img.width;
  p.height = img.height;
  const int W = img.width, cw = W / 2;
  p.y.resize(size_t(W) * img.height);
  p.cb.resize(size_t(cw) * img.height);
  p.cr.resize(size_t(cw) * img.height);
  std::vector<int32_t> cb(W), cr(W);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < W; ++x) {
      const size_t i = size_t(y) * W + x;
      int32_t ycc[3];
      rgb_model::ModelTriple(img.r[i], img.g[i], img.b[i], ycc);
      p.y[i] = uint16_t(ycc[0]);
      cb[x] = ycc[1];
      cr[x] = ycc[2];
    }
    rgb_model::ModelDecimate(cb, 0, 1023, &p.cb[size_t(y) * cw]);
    rgb_model::ModelDecimate(cr, 0, 1023, &p.cr[size_t(y) * cw]);
  }
  return p;
}

rgb_model::Encoding RgbModelEncoding(Encoding e) {
  switch (e) {
    case Encoding::k8: return rgb_model::Encoding::k8;
    case Encoding::k16: return rgb_model::Encoding::k16;
    case Encoding::k16Fixed: return rgb_model::Encoding::k16Fixed;
    case Encoding::k16U: return rgb_model::Encoding::k16U;
    case Encoding::kFloat: return rgb_model::Encoding::kFloat;
    case Encoding::k10Split: return rgb_model::Encoding::k10Split;
    default: return rgb_model::Encoding::k10Packed;
  }
}

std::string FirstPlaneDifference(const char* name, const uint16_t* got, const std::vector<uint16_t>& want,
                                 int width) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return std::string(name) + " at x " + std::to_string(i % width) + " y " + std::to_string(i / width) +
             ": " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
  }
  return "";
}

// Checks the packing against the test-side decoding models of the layouts, so
// that a disagreement further on is the library's and not the packer's.
std::string CheckPacking(const CodeLayout& l, const HostBuffer& bytes, const sorvel_test::HostPicture& ycbcr,
                         const RgbImage& rgb) {
  const int W = l.family == Family::kRgb ? rgb.width : ycbcr.width;
  const int H = l.family == Family::kRgb ? rgb.height : ycbcr.height;
  const int is1080 = H == 1080, wide = W == 1920 || W == 1280;
  switch (l.family) {
    case Family::kYcbcr: {
      convert_model::Layout model;
      if (!convert_model::DescribeYcbcrCode(l.code, &model)) return "no model layout";
      const std::vector<uint16_t> out = convert_model::ConvertPicture(model, bytes.data(), is1080, wide, 0);
      const sorvel_test::HostPicture want = l.encoding == Encoding::k8 ? Quantised8(ycbcr) : ycbcr;
      std::string e = FirstPlaneDifference("Y", out.data(), want.y, W);
      if (e.empty()) e = FirstPlaneDifference("Cb", out.data() + size_t(W) * H, want.cb, W / 2);
      if (e.empty()) e = FirstPlaneDifference("Cr", out.data() + size_t(W) * H * 3 / 2, want.cr, W / 2);
      return e;
    }
    case Family::kXyuvFloat: {
      const std::vector<uint16_t> out = rgb_model::ModelConvertXyuv(is1080, wide, false, bytes.data());
      return FirstPlaneDifference("Y", out.data(), ycbcr.y, W);
    }
    case Family::kRgb: {
      const RgbImage want = l.encoding == Encoding::k8 ? Quantised8(rgb) : rgb;
      const rgb_model::Raster raster = rgb_model::RasterFor(is1080, wide, false);
      const int pos[3] = {l.secondOrder ? 1 : 2, l.secondOrder ? 2 : 1, l.secondOrder ? 3 : 0};
      const std::vector<uint16_t>* planes[3] = {&want.r, &want.g, &want.b};
      for (int s = 0; s < H; ++s) {
        const size_t row = size_t(PictureRowOf(l.arrangement, s, H)) * W;
        for (int x = 0; x < W; ++x) {
          for (int c = 0; c < 3; ++c) {
            const int32_t got = rgb_model::DecodeComponent(RgbModelEncoding(l.encoding), bytes.data(), raster,
                                                           l.arrangement != Arrangement::kFrame, s, x, pos[c]);
            if (got != (*planes[c])[row + x]) {
              return "stored row " + std::to_string(s) + " pixel " + std::to_string(x) + " component " +
                     std::to_string(c) + ": " + std::to_string(got);
            }
          }
        }
      }
      return "";
    }
  }
  return "";
}

// The expected picture a layout yields, and the classes of layouts that yield
// the same one.
enum class Carried { kYcbcr, kYcbcr8, kXyuv, kRgb, kRgb8, kRgbFloatYcbcr };

Carried CarriedBy(const CodeLayout& l) {
  switch (l.family) {
    case Family::kYcbcr: return l.encoding == Encoding::k8 ? Carried::kYcbcr8 : Carried::kYcbcr;
    case Family::kXyuvFloat: return Carried::kXyuv;
    case Family::kRgb: return l.encoding == Encoding::k8 ? Carried::kRgb8 : Carried::kRgb;
  }
  return Carried::kYcbcr;
}

const char* CarriedName(Carried c) {
  switch (c) {
    case Carried::kYcbcr: return "the Y'CbCr image";
    case Carried::kYcbcr8: return "the Y'CbCr image at 8 bits";
    case Carried::kXyuv: return "the Y'CbCr image as 4:4:4 float";
    case Carried::kRgb: return "the R'G'B' image";
    case Carried::kRgb8: return "the R'G'B' image at 8 bits";
    case Carried::kRgbFloatYcbcr: return "the float Y'CbCr conversion of the R'G'B' image";
  }
  return "?";
}

struct SweepCase {
  const char* name;
  uint32_t mode;
  int width, height;  // host raster
  uint32_t wide;
  bool sse2Driver;              // convert through the SSE2 build of the driver
  std::vector<uint32_t> codes;  // empty: all 89
};

// Bounds on the mean absolute difference between the decoded pictures of the
// lower-precision layouts and the 16-bit handing of the same image (10-bit
// units, luma / chroma). The 8-bit layouts round each 10-bit value to a
// multiple of 4 (errors 0, -1, +2, +1 for the four low-bit patterns: mean 1);
// through the R'G'B' matrix (weights of magnitude summing to at most 1.04) the
// mean error stays about 1. Code 4 carries luma exactly; its chroma is the
// 31-tap decimation of the up-sampled 4:2:2 chroma, a fraction of a unit off
// on this chroma. The float rendering of the R'G'B' conversion differs from
// the Q14 matrix by rounding (at most 1 in luma) and from the 31-tap filter by
// its 1-2-1 chroma filter at the hard colour edges. On top comes the coding
// noise, which differs between two slightly different pictures: about 0.5,
// and about 1.2 when the picture QP differs by one (measured). A wrong
// component, row or field order gives tens to hundreds.
// Measured on these pictures (luma / chroma): 8-bit Y'CbCr 1.42-1.46 /
// 0.73-0.88, code 4 0.005 / 0.44-0.61, 8-bit R'G'B' 1.31-1.34 / 0.48-0.65,
// float conversion 0.11-1.21 / 0.49-0.82.
struct MadBound {
  Carried carried;
  double luma, chroma;
};
const MadBound MAD_BOUNDS[] = {
    {Carried::kYcbcr8, 2.5, 2.0},
    {Carried::kXyuv, 0.5, 1.5},
    {Carried::kRgb8, 2.5, 2.0},
    {Carried::kRgbFloatYcbcr, 2.5, 3.0},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name << ", " << c.width << "x" << c.height; }

bool IsRgbSide(Carried c) {
  return c == Carried::kRgb || c == Carried::kRgb8 || c == Carried::kRgbFloatYcbcr;
}

// Runs jobs 0..count-1 on up to four host threads, each thread with an encoder
// of its own: the library serves concurrent calls, and this keeps the sweep
// fast. Jobs report through their own result slots.
template <class Job>
void RunOnEncoders(const SweepCase& c, size_t count, std::vector<std::string>* setupErrors, Job job) {
  const size_t threads =
      std::min<size_t>(count, std::max<size_t>(1, std::min(4u, std::thread::hardware_concurrency())));
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  setupErrors->assign(threads, "");
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      TestEncoder enc(c.mode, c.wide);
      if (enc.worker() == nullptr) {
        (*setupErrors)[t] = "no encoder";
        return;
      }
      if (c.sse2Driver) enc.worker()->kernelTable.convertInputPicture = sorvel::ConvertInputPicture_Sse2;
      for (size_t i = next++; i < count; i = next++) job(enc, i);
    });
  }
  for (std::thread& th : pool) th.join();
}

class EveryInputFormat : public ::testing::TestWithParam<SweepCase> {};

TEST_P(EveryInputFormat, DecodesToWhatItsLayoutCarries) {
  const SweepCase& c = GetParam();
  const sorvel_test::HostPicture ycbcr = MakeNaturalYcbcrPicture(c.width, c.height, c.mode);
  const RgbImage rgb = MakeRgbPicture(c.width, c.height, c.mode + 100);
  const int is1080 = c.height == 1080, wideRaster = c.width == 1920 || c.width == 1280;

  std::vector<CodeLayout> layouts;
  if (c.codes.empty()) {
    layouts = AllInputFormats();
  } else {
    for (uint32_t code : c.codes) layouts.push_back(LayoutOf(code));
  }

  // What each class of layouts carries, handed as 16-bit Y'CbCr: the
  // reference decoded pictures.
  std::vector<Carried> classes;
  auto need = [&](Carried k) {
    if (std::find(classes.begin(), classes.end(), k) == classes.end()) classes.push_back(k);
  };
  for (const CodeLayout& l : layouts) {
    const Carried k = CarriedBy(l);
    need(k);
    need(IsRgbSide(k) ? Carried::kRgb : Carried::kYcbcr);
    if (k == Carried::kRgb) need(Carried::kRgbFloatYcbcr);
  }
  std::vector<Planar> refs(classes.size());
  std::vector<std::string> refErrors(classes.size()), setupErrors;
  RunOnEncoders(c, classes.size(), &setupErrors, [&](TestEncoder& enc, size_t i) {
    sorvel_test::HostPicture expected;
    switch (classes[i]) {
      case Carried::kYcbcr: expected = ycbcr; break;
      case Carried::kYcbcr8: expected = Quantised8(ycbcr); break;
      case Carried::kXyuv: {
        const HostBuffer bytes = PackXyuvFloat(ycbcr);
        const std::vector<uint16_t> out = rgb_model::ModelConvertXyuv(is1080, wideRaster, false, bytes.data());
        expected = ycbcr;
        const size_t ly = size_t(c.width) * c.height, lc = ly / 2;
        expected.cb.assign(out.begin() + ly, out.begin() + ly + lc);
        expected.cr.assign(out.begin() + ly + lc, out.begin() + ly + 2 * lc);
        break;
      }
      case Carried::kRgb: expected = RgbPipelinePicture(rgb); break;
      case Carried::kRgb8: expected = RgbPipelinePicture(Quantised8(rgb)); break;
      case Carried::kRgbFloatYcbcr: expected = FloatYcbcrOf(rgb); break;
    }
    const HostBuffer bytes = PackYcbcr(LayoutOf(INPUT_YUYV_16_FRAME), expected);
    refErrors[i] = EncodeAndDecode(enc, bytes.data(), INPUT_YUYV_16_FRAME, c.wide, &refs[i]);
  });
  for (const std::string& e : setupErrors) ASSERT_EQ(e, "");
  auto refOf = [&](Carried k) -> const Planar& {
    return refs[std::find(classes.begin(), classes.end(), k) - classes.begin()];
  };
  for (size_t i = 0; i < classes.size(); ++i) ASSERT_EQ(refErrors[i], "") << CarriedName(classes[i]) << " as code 103";

  // Every layout: the packing agrees with the layout model, the access unit
  // decodes to the reconstruction, and that equals the reference of its class.
  std::vector<std::string> results(layouts.size());
  RunOnEncoders(c, layouts.size(), &setupErrors, [&](TestEncoder& enc, size_t i) {
    const CodeLayout& l = layouts[i];
    // Packed R'G'B' pictures may start at any address.
    const size_t offset = l.family == Family::kRgb && l.encoding == Encoding::k10Packed ? 1 : 0;
    const HostBuffer bytes = l.family == Family::kRgb        ? PackRgb(l, rgb, offset, l.code)
                             : l.family == Family::kXyuvFloat ? PackXyuvFloat(ycbcr, offset, l.code)
                                                              : PackYcbcr(l, ycbcr, offset, l.code);
    std::string e = CheckPacking(l, bytes, ycbcr, rgb);
    if (!e.empty()) {
      results[i] = "the packer disagrees with the layout model: " + e;
      return;
    }
    Planar decoded;
    e = EncodeAndDecode(enc, bytes.data(), l.code, c.wide, &decoded);
    if (e.empty()) {
      e = DescribeDifference(decoded, refOf(CarriedBy(l)));
      if (!e.empty()) e = "against " + std::string(CarriedName(CarriedBy(l))) + " as code 103: " + e;
    }
    results[i] = e;
  });
  for (const std::string& e : setupErrors) ASSERT_EQ(e, "");
  for (size_t i = 0; i < layouts.size(); ++i) EXPECT_EQ(results[i], "") << LayoutName(layouts[i]);

  // Precision of the layouts: what they carry, decoded, against the 16-bit
  // handing of the full-precision image.
  for (const MadBound& b : MAD_BOUNDS) {
    if (std::find(classes.begin(), classes.end(), b.carried) == classes.end()) continue;
    const Carried fullPrecision = IsRgbSide(b.carried) ? Carried::kRgb : Carried::kYcbcr;
    const Planar& full = refOf(fullPrecision);
    const Planar& other = refOf(b.carried);
    const double luma = MeanAbsDiff(other.y, full.y);
    const double chroma = (MeanAbsDiff(other.cb, full.cb) + MeanAbsDiff(other.cr, full.cr)) / 2;
    std::printf("[ measured ] %s, %s against %s: mean abs diff luma %.3f, chroma %.3f\n", c.name,
                CarriedName(b.carried), CarriedName(fullPrecision), luma, chroma);
    EXPECT_LT(luma, b.luma) << CarriedName(b.carried);
    EXPECT_LT(chroma, b.chroma) << CarriedName(b.carried);
  }
}

const SweepCase SWEEPS[] = {
    {"mode40", 40, 1280, 720, 0, false, {}},
    {"mode8", 8, 960, 720, 0, true, {}},
    // 1080-line rasters, both field orders: 1920 wide with the 1088-row extension
    // in the 4:2:2 converters, 1440 wide into the 4:2:0 field filter.
    {"mode33", 33, 1920, 1080, 0, false, {INPUT_XYUV_FLOAT, 102, 104, 105, 119, 120, 143, 161, 162}},
    {"mode1", 1, 1440, 1080, 0, true, {116, 117, 140, 141, 158, 159, 176, 177}},
};

INSTANTIATE_TEST_SUITE_P(Modes, EveryInputFormat, ::testing::ValuesIn(SWEEPS),
                         [](const auto& info) { return std::string(info.param.name); });

// --- 8-bit B,G,R,X against an independent rendering of the conversion --------

TEST(Bgrx8Input, DecodesCloseToTheFloatConversionIn422And420Modes) {
  struct Case {
    uint32_t mode;
    int width, height;
  };
  for (const Case& c : {Case{40, 1280, 720}, Case{8, 960, 720}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    TestEncoder enc(c.mode);
    ASSERT_NE(enc.worker(), nullptr);
    const RgbImage rgb = MakeRgbPicture(c.width, c.height, 5);
    const HostBuffer bytes = PackRgb(LayoutOf(INPUT_BGRX_8_FRAME), rgb);
    Planar decoded;
    ASSERT_EQ(EncodeAndDecode(enc, bytes.data(), INPUT_BGRX_8_FRAME, 0, &decoded), "");
    const sorvel_test::HostPicture want = FloatYcbcrOf(rgb);
    double lumaSq = 0, chromaSq = 0;
    for (int r = 0; r < c.height; ++r) {
      for (int x = 0; x < c.width; ++x) {
        const double d = double(decoded.y[size_t(r) * c.width + x]) - want.y[size_t(r) * c.width + x];
        lumaSq += d * d;
      }
    }
    // 4:2:0: the frame filter sites chroma row k between rows 2k and 2k + 1.
    const int cw = c.width / 2, chromaRows = decoded.chromaHeight;
    const int step = chromaRows == c.height ? 1 : 2;
    for (int r = 0; r < chromaRows; ++r) {
      for (int k = 0; k < cw; ++k) {
        for (int plane = 0; plane < 2; ++plane) {
          const std::vector<uint16_t>& src = plane ? want.cr : want.cb;
          double w = 0;
          for (int i = 0; i < step; ++i) w += src[size_t(r * step + i) * cw + k];
          const double d = double((plane ? decoded.cr : decoded.cb)[size_t(r) * cw + k]) - w / step;
          chromaSq += d * d;
        }
      }
    }
    const double lumaPsnr = PsnrOf(lumaSq, size_t(c.width) * c.height);
    const double chromaPsnr = PsnrOf(chromaSq, size_t(cw) * chromaRows * 2);
    std::printf("[ measured ] mode %u, code 142 against the float conversion: luma %.2f dB, chroma %.2f dB\n",
                c.mode, lumaPsnr, chromaPsnr);
    // Measured luma / chroma 53.5 / 56.7 dB (mode 40) and 52.5 / 54.4 dB
    // (mode 8); the bytes read in X,R,G,B order give about 18 / 15 dB.
    EXPECT_GE(lumaPsnr, 49.5);
    EXPECT_GE(chromaPsnr, 51.0);
  }
}

}  // namespace
