// The two encode calls: take a worker, convert, write the prefix, analyse,
// encode at rising QPs until the picture fits, give the worker back.
#pragma once

#include <cstdint>

#include "sorvel.h"

namespace sorvel {

struct EncoderHandle;

int32_t EncodePicture(EncoderHandle* handle, const void* picture, uint8_t* accessUnit, uint32_t pictureCount,
                      uint32_t inputFormat, uint32_t wide);
int32_t EncodePictureWithSei(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                             uint32_t pictureCount, uint32_t inputFormat, uint32_t wide, const ::SeiData* sei);

// For tools driving one thread: the QP of the last pass and the number of
// passes of the last call through the first worker. 1 when there is none.
int32_t LastEncodeInfo(EncoderHandle* handle, int32_t* pictureQp, uint32_t* attempts);

}  // namespace sorvel
