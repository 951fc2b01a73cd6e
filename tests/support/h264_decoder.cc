/*
 * Decodes Annex B streams with libavcodec into 16-bit planes, and separately reads the SPS and PPS
 * with a small bit reader of its own. Both entry points capture libavcodec's log, and a warning is
 * enough to clear ok. The log callback is global to the process, so each entry point holds
 * g_decodeMutex while it uses the library; g_logMutex is taken inside that lock and guards just
 * the sink pointer. The parser splits a stream into NAL units, strips the escape bytes and then
 * walks the syntax fields in order.
 */
#include "support/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace sorvel_test {
namespace {

std::mutex g_logMutex;
// Null outside a capture, in which case messages are dropped.
std::string* g_logSink = nullptr;

void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  // Lower levels are more severe, so this keeps warnings and errors and drops informational text.
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logSink) g_logSink->append(line);
}

// libavcodec logs through one global callback: serialise the users.
std::mutex g_decodeMutex;

// Declare it after taking g_decodeMutex, so that it is destroyed before the lock is released. The
// sink must outlive it. The callback stays installed afterwards, but with a null sink it discards
// what it receives.
struct LogCapture {
  explicit LogCapture(std::string* sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logSink = sink;
    av_log_set_callback(LogCallback);
  }
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logSink = nullptr;
  }
};

void CopyPlane(std::vector<uint16_t>& dst, const uint8_t* src, int linesize, int w, int h, int bytesPerSample) {
  dst.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rows are linesize bytes apart, which can exceed the visible width because libavcodec pads
    // them.
    const uint8_t* row = src + size_t(y) * linesize;
    for (int x = 0; x < w; ++x) {
      // Two-byte samples are joined low byte first: 0x34, 0x02 gives 0x0234 = 564.
      dst[size_t(y) * w + x] =
          bytesPerSample == 2 ? uint16_t(row[2 * x] | (row[2 * x + 1] << 8)) : uint16_t(row[x]);
    }
  }
}

// Copies the samples out, because the caller unreferences the frame straight afterwards.
void TakeFrame(const AVFrame* f, DecodeResult& out) {
  DecodedPicture p;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  p.width = f->width;
  p.height = f->height;
  p.bitDepth = d ? d->comp[0].depth : 0;
  // The shift rounds up, so an odd size keeps its last chroma sample: 1919 becomes 960.
  p.chromaWidth = AV_CEIL_RSHIFT(f->width, d ? d->log2_chroma_w : 0);
  p.chromaHeight = AV_CEIL_RSHIFT(f->height, d ? d->log2_chroma_h : 0);
  const int bps = p.bitDepth > 8 ? 2 : 1;
  CopyPlane(p.y, f->data[0], f->linesize[0], p.width, p.height, bps);
  CopyPlane(p.cb, f->data[1], f->linesize[1], p.chromaWidth, p.chromaHeight, bps);
  CopyPlane(p.cr, f->data[2], f->linesize[2], p.chromaWidth, p.chromaHeight, bps);
  out.pictures.push_back(std::move(p));
}

}  // namespace

DecodeResult DecodeAnnexB(const std::vector<uint8_t>& stream) {
  std::lock_guard<std::mutex> serial(g_decodeMutex);
  DecodeResult out;
  LogCapture capture(&out.error);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    out.error += "no H.264 decoder";
    return out;
  }
  ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
  ctx->flags2 |= AV_CODEC_FLAG2_IGNORE_CROP;  // all coded rows come back
  // Makes the decoder report damage as an error where it might otherwise conceal it and return a
  // plausible picture.
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  ctx->thread_count = 1;
  bool failed = false;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    out.error += "cannot open decoder";
    avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> padded(stream);
  // libavcodec may read past the end of its input, so zeroed padding is required. The sizes passed
  // on leave it out.
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  pkt->data = padded.data();
  pkt->size = int(stream.size());
  // Has to run after every packet sent: a decoder with unread frames can refuse the next packet,
  // which would count as a failure. EAGAIN means it wants more input and EOF that it is flushed;
  // neither is an error.
  auto drain = [&]() {
    while (true) {
      int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        failed = true;
        break;
      }
      // A frame can be returned despite errors. It is still stored, but the result is marked
      // failed.
      if (frame->decode_error_flags) failed = true;
      TakeFrame(frame, out);
      av_frame_unref(frame);
    }
  };
  // The whole stream as one packet would be one picture; split at access unit
  // boundaries by letting the decoder's own parser do it.
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  const uint8_t* data = padded.data();
  int remaining = int(stream.size());
  while (remaining > 0 && !failed) {
    uint8_t* outData = nullptr;
    int outSize = 0;
    // The parser may consume bytes and return no output while it collects a picture, so the
    // position advances by used whether or not there is a packet.
    int used = av_parser_parse2(parser, ctx, &outData, &outSize, data, remaining, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
      failed = true;
      break;
    }
    data += used;
    remaining -= used;
    if (outSize > 0) {
      pkt->data = outData;
      pkt->size = outSize;
      if (avcodec_send_packet(ctx, pkt) < 0) failed = true;
      drain();
    }
  }
  if (!failed) {
    uint8_t* outData = nullptr;
    int outSize = 0;
    // The parser knows a picture has ended only when the next one begins, so the last one is still
    // held here. An empty input releases it; for a single-picture stream this is where the picture
    // comes out.
    av_parser_parse2(parser, ctx, &outData, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
      pkt->data = outData;
      pkt->size = outSize;
      if (avcodec_send_packet(ctx, pkt) < 0) failed = true;
      drain();
    }
    // A null packet starts flushing, which releases frames held back for reordering.
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_parser_close(parser);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  out.ok = !failed && out.error.empty();
  return out;
}

namespace {

// Exp-Golomb reader over an RBSP (emulation prevention removed).
class RbspReader {
 public:
  // Reads bits from the most significant end of each byte. Past the end it returns zeros and sets
  // overrun_, so parsing code can run on and test once at the end.
  explicit RbspReader(std::vector<uint8_t> rbsp) : data_(std::move(rbsp)) {}
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && zeros < 32) ++zeros;
    // The loop has already consumed the 1 bit, so the suffix follows: 00101 has two zeros and
    // suffix 01, giving 3 + 1 = 4.
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    uint32_t k = Ue();
    // Odd codes are positive and even ones negative or zero: 3 gives 2, 4 gives -2.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  bool overrun() const { return overrun_; }
  // True when only rbsp_trailing_bits remain.
  bool AtTrailingBits() {
    // Consumes the bits it tests, so call it last. It wants a single 1 followed by zeros to the
    // end; a remaining 0x80 passes.
    size_t total = data_.size() * 8;
    if (pos_ >= total) return false;
    if (Bit() != 1) return false;
    while (pos_ < total)
      if (Bit() != 0) return false;
    return true;
  }

 private:
  uint32_t Bit() {
    if (pos_ >= data_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// Matches the three-byte start code; the extra zero of a four-byte one is trimmed from the unit
// before it. 00 00 01 67 AA 00 00 00 01 68 BB gives 67 AA and 68 BB. Bytes before the first start
// code are ignored, and a unit can be empty.
std::vector<std::vector<uint8_t>> SplitNalUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  auto isStart = [&](size_t k) { return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
  while (i < s.size() && !isStart(i)) ++i;
  while (i < s.size()) {
    size_t begin = i + 3;
    size_t j = begin;
    while (j < s.size() && !isStart(j)) ++j;
    size_t end = j;
    while (end > begin && s[end - 1] == 0) --end;  // zero bytes before the next start code
    units.emplace_back(s.begin() + begin, s.begin() + end);
    i = j;
  }
  return units;
}

std::vector<uint8_t> Unescape(const std::vector<uint8_t>& nal) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (size_t i = 1; i < nal.size(); ++i) {  // skip the NAL header
    // A 3 after two zeros was inserted to prevent a false start code: 00 00 03 01 becomes 00 00
    // 01. The count restarts because the dropped byte breaks the run.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(nal[i]);
    zeros = nal[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The values are discarded, but must be decoded to find where the list ends: once next is 0, the
// remaining entries take no bits. A first delta of -8 gives 8 - 8 = 0, so one code covers the
// whole list.
void SkipScalingList(RbspReader& r, int n) {
  int last = 8, next = 8;
  for (int j = 0; j < n; ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

// Fields that are not reported are still read, since each one moves the bit position for the next.
// Problems are appended to error and parsing goes on; NAL types other than 7 and 8 are skipped.
ParsedParameterSets ParseParameterSets(const std::vector<uint8_t>& stream) {
  ParsedParameterSets p;
  bool haveSps = false, havePps = false;
  for (const auto& nal : SplitNalUnits(stream)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 31;
    RbspReader r(Unescape(nal));
    if (type == 7) {
      p.profileIdc = r.Bits(8);
      r.Bits(8);
      p.levelIdc = r.Bits(8);
      r.Ue();
      // The chroma format, bit depths and scaling flag are present only in the High family of
      // profiles, so the SPS must use one of those.
      p.chromaFormatIdc = r.Ue();
      p.bitDepthLuma = r.Ue() + 8;
      p.bitDepthChroma = r.Ue() + 8;
      r.Bits(1);
      if (r.Bits(1)) {
        for (int i = 0; i < 8; ++i)
          if (r.Bits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
      }
      r.Ue();
      // Type 0 is followed by one more code, read next. Other types have different fields, so
      // later values are unreliable once this error is set.
      if (r.Ue() != 0) p.error += "poc type; ";
      r.Ue();
      r.Ue();
      r.Bits(1);
      p.mbWidth = r.Ue() + 1;
      int mapUnits = r.Ue() + 1;
      p.frameMbsOnly = r.Bits(1);
      if (!p.frameMbsOnly) p.mbAff = r.Bits(1);
      // Without frame-only coding a map unit covers two macroblock rows: 34 units give 68 rows, or
      // 1088 lines.
      p.mbHeight = mapUnits * (p.frameMbsOnly ? 1 : 2);
      r.Bits(1);
      if (r.Bits(1)) {
        const int cropUnitX = p.chromaFormatIdc == 3 ? 1 : 2;
        // Offsets are coded in chroma and field units. For 4:2:0 with field coding allowed the
        // unit is 2 * 2 = 4 rows, so a coded bottom offset of 2 crops 8.
        const int cropUnitY = (p.chromaFormatIdc == 1 ? 2 : 1) * (2 - p.frameMbsOnly);
        p.cropLeft = r.Ue() * cropUnitX;
        p.cropRight = r.Ue() * cropUnitX;
        p.cropTop = r.Ue() * cropUnitY;
        p.cropBottom = r.Ue() * cropUnitY;
      }
      if (r.Bits(1)) {
        if (r.Bits(1)) {
          int idc = r.Bits(8);
          // 255 announces an explicit ratio. Other codes apart from 1 leave the ratio at its
          // defaults.
          if (idc == 255) {
            p.sarNum = r.Bits(16);
            p.sarDen = r.Bits(16);
          } else if (idc == 1) {
            p.sarNum = p.sarDen = 1;
          }
        }
        if (r.Bits(1)) r.Bits(1);
        if (r.Bits(1)) {
          r.Bits(3);
          p.fullRange = r.Bits(1);
          if (r.Bits(1)) {
            p.colourPrimaries = r.Bits(8);
            p.transferCharacteristics = r.Bits(8);
            p.matrixCoefficients = r.Bits(8);
          }
        }
        if (r.Bits(1)) {
          r.Ue();
          r.Ue();
        }
        if (r.Bits(1)) {
          p.numUnitsInTick = int(r.Bits(32));
          p.timeScale = int(r.Bits(32));
          r.Bits(1);
        }
        // The second flag is read only when the first is 0. HRD fields are not parsed, so after
        // this error the following reads are out of step.
        if (r.Bits(1) || r.Bits(1)) p.error += "hrd present; ";
        r.Bits(1);
        if (r.Bits(1)) p.error += "bitstream restriction present; ";
      }
      // Also catches a parse that went out of step, because it would rarely end exactly on the
      // stop bit.
      if (!r.AtTrailingBits() || r.overrun()) p.error += "SPS trailing data; ";
      haveSps = true;
    } else if (type == 8) {
      r.Ue();
      r.Ue();
      p.entropyCodingMode = r.Bits(1);
      r.Bits(1);
      r.Ue();
      r.Ue();
      r.Ue();
      r.Bits(1);
      r.Bits(2);
      r.Se();
      r.Se();
      p.chromaQpIndexOffset = r.Se();
      r.Bits(1);
      r.Bits(1);
      r.Bits(1);
      // The fields from here on are optional in a PPS, but this reader expects them. A PPS that
      // stops earlier runs out of bits and gets the trailing data error.
      p.transform8x8Mode = r.Bits(1);
      if (r.Bits(1)) p.error += "pic scaling matrix; ";
      p.secondChromaQpIndexOffset = r.Se();
      if (!r.AtTrailingBits() || r.overrun()) p.error += "PPS trailing data; ";
      havePps = true;
    }
  }
  if (!haveSps || !havePps) p.error += "missing SPS or PPS; ";
  // The decoder must accept the block as well.
  {
    std::lock_guard<std::mutex> serial(g_decodeMutex);
    std::string log;
    LogCapture capture(&log);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    std::vector<uint8_t> extradata(stream);
    extradata.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // Needs libavutil's allocator, because avcodec_free_context frees extradata along with the
    // context.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size()));
    std::copy(extradata.begin(), extradata.end(), ctx->extradata);
    ctx->extradata_size = int(stream.size());
    ctx->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(ctx, codec, nullptr) < 0) p.error += "decoder rejected the parameter sets; ";
    avcodec_free_context(&ctx);
    // Appended after the context is freed, so messages from closing count too. Any captured text
    // makes ok false, even if the open succeeded.
    p.error += log;
  }
  p.ok = p.error.empty();
  return p;
}

}  // namespace sorvel_test
