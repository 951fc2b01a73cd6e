// The UMID and VANC SEI areas of the plain and the SEI call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/au_prefix.h"
#include "encoder/encoder_handle.h"
#include "encoder/frame_encoder_setup.h"
#include "state/frame_encoder.h"
#include "support/h264_decoder.h"

namespace {

using sorvel::FrameEncoder;

// Each test opens an encoder for one format mode and has the prefix written at the start of au_.
// The buffer is filled with 0xEE beforehand, so a write past the prefix, or a write by a refused
// call, shows up.
class PrefixTest : public ::testing::Test {
 protected:
  void Open(uint32_t mode) {
    handle_ = sorvel::CreateEncoder(mode);
    ASSERT_NE(handle_, nullptr);
    fe_ = sorvel::CreateFrameEncoder(handle_, 0);
    ASSERT_NE(fe_, nullptr);
    au_.assign(handle_->auSize, 0xEE);
  }
  // The frame encoder is destroyed before the encoder it was created from. Either pointer can be
  // null if Open stopped at an ASSERT.
  void TearDown() override {
    if (fe_) sorvel::DestroyFrameEncoder(fe_);
    if (handle_) sorvel::DestroyEncoder(handle_);
  }
  uint32_t PrefixEnd() const { return fe_->codedHeight == 1088 ? 9216 : 5120; }
  void Plain(uint32_t pictureCount) {
    fe_->outPos = 0;
    fe_->pictureCount = pictureCount;
    sorvel::WriteAccessUnitPrefix(fe_, au_.data());
  }
  int32_t WithSei(uint32_t pictureCount, const SeiData& sei) {
    fe_->outPos = 0;
    fe_->pictureCount = pictureCount;
    return sorvel::WriteAccessUnitPrefixWithSei(fe_, au_.data(), &sei);
  }
  // `to` is inclusive: Bytes(0, 5) gives six bytes.
  std::vector<uint8_t> Bytes(size_t from, size_t to) const { return {au_.begin() + from, au_.begin() + to + 1}; }
  // The prefix must parse as SEI NAL units without a decoder complaint.
  void ExpectDecoderAccepts() {
    EncoderHandle* pub = reinterpret_cast<EncoderHandle*>(handle_);
    std::vector<uint8_t> stream(512);
    ASSERT_EQ(SorvelGetParameterSet(pub, stream.data()), 0);
    stream.insert(stream.end(), au_.begin(), au_.begin() + PrefixEnd());
    const sorvel_test::DecodeResult r = sorvel_test::DecodeAnnexB(stream);
    // Without slices the decoder reports a missing picture; any other line is
    // a complaint about the SEI units.
    std::string rest;
    size_t pos = 0;
    while (pos < r.error.size()) {
      size_t end = r.error.find('\n', pos);
      if (end == std::string::npos) end = r.error.size();
      const std::string line = r.error.substr(pos, end - pos);
      if (line.find("missing picture") == std::string::npos && line.find("no frame") == std::string::npos) {
        rest += line + "\n";
      }
      pos = end + 1;
    }
    EXPECT_TRUE(rest.empty()) << rest;
  }

  sorvel::EncoderHandle* handle_ = nullptr;
  FrameEncoder* fe_ = nullptr;
  std::vector<uint8_t> au_;
};

SeiData MakeSei() {
  SeiData sei;
  std::memset(&sei, 0, sizeof sei);
  // The third item is filled with 0x99 as a marker, because it must not reach the output: the
  // tests expect the encoder's own bytes at 50..57.
  const SorvelUmidItem items[7] = {{{1, 2, 3, 4, 5}},      {{6, 7, 8, 9, 10}},      {{0x99, 0x99, 0x99, 0x99, 0x99}},
                                   {{11, 12, 13, 14, 15}}, {{16, 17, 18, 19, 20}}, {{21, 22, 23, 24, 25}},
                                   {{26, 27, 28, 29, 30}}};
  sei.umidItem1 = items[0];
  sei.umidItem2 = items[1];
  sei.umidItem3 = items[2];
  sei.umidItem4 = items[3];
  sei.umidItem5 = items[4];
  sei.umidItem6 = items[5];
  sei.umidItem7 = items[6];
  for (int i = 0; i < 144; ++i) sei.umidExtension[i] = uint8_t(0x40 + i);
  return sei;
}

TEST_F(PrefixTest, PlainCall1080Cabac) {
  Open(1);
  Plain(0);
  // The NAL header follows the start code. Here it has type 12, filler data in H.264, while the
  // 720 CAVLC test expects type 9, the access unit delimiter.
  EXPECT_EQ(Bytes(0, 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x0c, 0x80}));
  EXPECT_EQ(au_[55], 1);
  EXPECT_EQ(au_[56], 0x10);
  EXPECT_EQ(au_[511], 0x80);
  for (int i = 90; i < 511; ++i) ASSERT_EQ(au_[i], 0xFF) << i;
  EXPECT_EQ(fe_->outPos, 9216u);
  EXPECT_EQ(fe_->tailReserveBytes, 17905u);
  EXPECT_EQ(Bytes(512, 517), (std::vector<uint8_t>{0, 0, 0, 1, 6, 5}));
  EXPECT_EQ(au_[540], 0xAA);
  // Bytes 561..6320 are the 5760 VANC data bytes of this format, all 0xFF without host data. The
  // stop byte comes next, then zeros up to 9216.
  for (int i = 561; i <= 6320; ++i) ASSERT_EQ(au_[i], 0xFF) << i;
  EXPECT_EQ(au_[6321], 0x80);
  for (int i = 6322; i < 9216; ++i) ASSERT_EQ(au_[i], 0) << i;
  EXPECT_EQ(au_[9216], 0xEE);  // nothing written past the prefix
  ExpectDecoderAccepts();
}

TEST_F(PrefixTest, PlainCall720CavlcWithPictureCount) {
  Open(40);
  Plain(7);
  EXPECT_EQ(Bytes(0, 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0x10}));
  EXPECT_EQ(au_[55], 40);
  EXPECT_EQ(au_[56], 0xFF);
  EXPECT_EQ(au_[529], 0x5F);
  EXPECT_EQ(Bytes(546, 549), (std::vector<uint8_t>{'V', 'A', 'N', 'C'}));
  EXPECT_EQ(au_[3429], 0xFF);
  // The stop byte follows 2880 VANC data bytes at 550..3429.
  EXPECT_EQ(au_[3430], 0x80);
  for (int i = 3431; i < 5120; ++i) ASSERT_EQ(au_[i], 0) << i;
  EXPECT_EQ(fe_->outPos, 5120u);
  EXPECT_EQ(fe_->tailReserveBytes, 9478u);
  ExpectDecoderAccepts();
}

TEST_F(PrefixTest, SeiCallWithoutVancDiffersOnlyInTheHostItems) {
  Open(33);
  Plain(3);
  // Kept as a copy because the SEI call writes over the same buffer. Both calls use picture count
  // 3, so fields that depend on it agree.
  const std::vector<uint8_t> plain = au_;
  SeiData sei = MakeSei();
  WithSei(3, sei);
  for (int i = 0; i < 9216; ++i) {
    // Each item takes 8 bytes from offset 34 on: items 1 and 2 fill 34..49, item 3 fills 50..57
    // and items 4 to 7 fill 58..89. Item 3 is left out here because it must match the plain call.
    const bool hostItem = (i >= 34 && i < 50) || (i >= 58 && i < 90);
    const bool extension = i >= 90 && i < 234;
    if (!hostItem && !extension) {
      ASSERT_EQ(au_[i], plain[i]) << i;
    }
  }
  EXPECT_EQ(Bytes(34, 41), (std::vector<uint8_t>{1, 0xFF, 2, 3, 0xFF, 4, 5, 0xFF}));
  EXPECT_EQ(Bytes(82, 89), (std::vector<uint8_t>{26, 0xFF, 27, 28, 0xFF, 29, 30, 0xFF}));
  EXPECT_EQ(Bytes(50, 57), (std::vector<uint8_t>{0x60, 0xFF, 0xFF, 0xFF, 0xFF, 33, 0xFF, 0xFF}));
  EXPECT_EQ(au_[90], 0x40);
  EXPECT_EQ(au_[233], 0x40 + 143);
  ExpectDecoderAccepts();
}

TEST_F(PrefixTest, ShortVancDataIsPaddedToThePayloadSize) {
  Open(40);
  SeiData sei = MakeSei();
  const uint8_t vanc[3] = {0, 0, 1};
  sei.vancData = vanc;
  sei.vancLength = 3;
  WithSei(1, sei);
  EXPECT_EQ(Bytes(550, 553), (std::vector<uint8_t>{0, 0, 3, 1}));
  // Escaping turns the three bytes into four. Padding still brings the unescaped data to 2880
  // bytes, so the stop byte moves by one, from 3430 to 3431.
  for (int i = 554; i <= 3430; ++i) ASSERT_EQ(au_[i], 0xFF) << i;
  EXPECT_EQ(au_[3431], 0x80);
  for (int i = 3432; i < 5120; ++i) ASSERT_EQ(au_[i], 0) << i;
  ExpectDecoderAccepts();
}

TEST_F(PrefixTest, FullVancDataFillsTheArea) {
  Open(35);
  SeiData sei = MakeSei();
  std::vector<uint8_t> vanc(5760);
  // The pattern 0 0 1 occurs 1920 times and gains one byte each time, so 5760 bytes grow to 7680.
  // The stop byte moves from 6321 to 8241, still below 9216.
  for (size_t i = 0; i < vanc.size(); ++i) vanc[i] = uint8_t(i % 3 == 2 ? 1 : 0);  // needs escaping throughout
  sei.vancData = vanc.data();
  sei.vancLength = uint32_t(vanc.size());
  WithSei(1, sei);
  // Every 00 00 01 gains a 03: the escaped data still ends inside the area.
  int last = 9215;
  while (last > 561 && au_[last] == 0) --last;
  EXPECT_EQ(au_[last], 0x80);
  EXPECT_LT(last, 9216);
  EXPECT_EQ(au_[9216], 0xEE);
  ExpectDecoderAccepts();
}

// Called directly, the SEI writer takes no more VANC bytes than the area has
// data bytes: a longer length is refused before anything is written.
TEST_F(PrefixTest, VancLongerThanTheAreaIsRefused) {
  struct Case {
    uint32_t mode, length;
    int32_t result;
  };
  for (const Case c : {Case{40, 2999, 1}, Case{40, 2881, 1}, Case{40, 2880, 0}, Case{35, 5761, 1}, Case{35, 0xFFFFFFFF, 1}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.length << " bytes");
    Open(c.mode);
    SeiData sei = MakeSei();
    // A refused length gets a one-byte buffer, since the call must return before it reads the
    // data. The accepted case needs all of its 2880 bytes.
    std::vector<uint8_t> vanc(c.result == 0 ? c.length : 1, 0);
    sei.vancData = vanc.data();
    sei.vancLength = c.length;
    fe_->tailReserveBytes = 77;
    EXPECT_EQ(WithSei(1, sei), c.result);
    if (c.result == 0) {
      EXPECT_EQ(fe_->outPos, PrefixEnd());
      EXPECT_EQ(au_[PrefixEnd()], 0xEE);
    } else {
      EXPECT_EQ(fe_->outPos, 0u);
      EXPECT_EQ(fe_->tailReserveBytes, 77u);
      for (size_t i = 0; i < au_.size(); ++i) ASSERT_EQ(au_[i], 0xEE) << i;
    }
    // Every case opens a new encoder, so the previous one is released here. Clearing the pointers
    // keeps the framework's own TearDown from destroying them a second time.
    TearDown();
    fe_ = nullptr;
    handle_ = nullptr;
  }
}

TEST_F(PrefixTest, UmidExtensionIsEscaped) {
  Open(8);
  SeiData sei = MakeSei();
  std::memset(sei.umidExtension, 0, 144);  // 00 00 00 ... needs 71 inserted bytes
  WithSei(2, sei);
  EXPECT_EQ(au_[511], 0x80);
  EXPECT_EQ(au_[12], 0xFF);
  int inserted = 0;
  for (int i = 90; i < 511; ++i) inserted += (au_[i] == 3);
  EXPECT_EQ(inserted, 71);
  // The payload size is coded as 0xFF plus this byte: 255 + 242 = 497 normally, covering bytes
  // 14..510. The NAL unit keeps its 512 bytes, so 71 escape bytes leave room for 426, and the byte
  // becomes 171.
  EXPECT_EQ(au_[13], 0xF2 - inserted);  // payloadSize lowered by the inserted bytes
  for (int i = 90 + 144 + inserted; i < 511; ++i) ASSERT_EQ(au_[i], 0xFF) << i;
  ExpectDecoderAccepts();
}

TEST_F(PrefixTest, UmidExtensionWithoutZerosIsCopiedAsIs) {
  Open(8);
  SeiData sei = MakeSei();
  WithSei(2, sei);
  EXPECT_EQ(au_[13], 0xF2);
  for (int i = 0; i < 144; ++i) ASSERT_EQ(au_[90 + i], sei.umidExtension[i]);
}

}  // namespace
