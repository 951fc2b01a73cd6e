/* A host built against an installed sorvel: opens a format mode, encodes one
 * built-in picture, checks the result and the access unit against the
 * header's mode table and writes the parameter sets and the unit to a file.
 *
 *   host MODE OUT.h264
 */
#include <sorvel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const SorvelFormatModeInfo MODES[] = {SORVEL_FORMAT_MODES(SORVEL_FORMAT_MODE_INFO)};

static int Fail(const char* what) {
  fprintf(stderr, "host: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  const SorvelFormatModeInfo* mode = NULL;
  size_t i;
  if (argc != 3) return Fail("usage: host MODE OUT.h264");
  for (i = 0; i < sizeof MODES / sizeof MODES[0]; ++i) {
    if (MODES[i].code == (uint32_t)atoi(argv[1])) mode = &MODES[i];
  }
  if (!mode) return Fail("not a format mode of the header's table");

  EncoderHandle* h = SorvelOpenEncoder(mode->code);
  if (!h) return Fail("SorvelOpenEncoder failed");
  uint32_t auBytes = 0;
  if (SorvelGetStreamSize(h, &auBytes) != SORVEL_OK || auBytes != mode->accessUnitBytes) {
    return Fail("access-unit size differs from the header's table");
  }

  /* A gradient as INPUT_YUYV_16LSB (4 bytes per pixel) at the mode's own raster. */
  const uint32_t width = mode->width, lines = mode->lines;
  uint16_t* picture = (uint16_t*)malloc((size_t)width * lines * 4); /* malloc gives 16-byte alignment here */
  uint8_t* au = (uint8_t*)malloc(auBytes);
  if (!picture || !au) return Fail("out of memory");
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t x = 0; x < width; x += 2) {
      uint16_t* p = picture + ((size_t)y * width + x) * 2;
      p[0] = (uint16_t)(64 + (x * 876) / width);
      p[1] = (uint16_t)(256 + (y * 512) / lines);
      p[2] = (uint16_t)(64 + ((x + 1) * 876) / width);
      p[3] = 512;
    }
  }
  memset(au, 0xAA, auBytes);
  if (SorvelEncodeAFrame(h, picture, au, 1, INPUT_YUYV_16LSB, 0) != SORVEL_OK) return Fail("encode failed");
  if (SorvelGetEncoderErrorCode(h) != ERROR_CODE_NONE) return Fail("error code after a fitting call");

  /* The unit: a delimiter first, the first slice at the documented offset, zero bytes at its end. */
  static const uint8_t aud[6] = {0, 0, 0, 1, 0x09, 0x10};
  const uint32_t slices = mode->lines == 1080 ? SORVEL_AU_SLICES_OFFSET_1080 : SORVEL_AU_SLICES_OFFSET_720;
  if (memcmp(au, aud, 6) != 0) return Fail("the unit does not start with an access unit delimiter");
  if (au[slices] != 0 || au[slices + 1] != 0 || au[slices + 2] != 0 || au[slices + 3] != 1 ||
      (au[slices + 4] & 0x1f) != 5) {
    return Fail("no IDR slice at the documented offset");
  }
  if (au[auBytes - 1] != 0) return Fail("the unit is not padded with zero bytes");

  uint8_t block[SORVEL_PARAMETER_SET_BLOCK_SIZE];
  if (SorvelGetParameterSet(h, block) != SORVEL_OK) return Fail("SorvelGetParameterSet failed");
  size_t spsEnd = SORVEL_PARAMETER_SET_PPS_OFFSET;
  while (block[spsEnd - 1] == 0) --spsEnd;
  FILE* out = fopen(argv[2], "wb");
  if (!out) return Fail("cannot write the output file");
  const int written = fwrite(block, 1, spsEnd, out) == spsEnd &&
                      fwrite(block + SORVEL_PARAMETER_SET_PPS_OFFSET, 1, SORVEL_PARAMETER_SET_PPS_SIZE, out) ==
                          SORVEL_PARAMETER_SET_PPS_SIZE &&
                      fwrite(au, 1, auBytes, out) == auBytes;
  if (fclose(out) != 0 || !written) return Fail("writing the output file failed");

  SorvelCloseEncoder(h);
  free(au);
  free(picture);
  printf("mode %u: %ux%u, one access unit of %u bytes\n", mode->code, width, lines, auBytes);
  return 0;
}
