// The nine exported functions: each forwards to its body.
#include "encoder/encode_call.h"
#include "encoder/encoder_handle.h"
#include "encoder/parameter_sets.h"
#include "sorvel.h"

// The public handle type is opaque; behind it stands sorvel::EncoderHandle.
namespace {
// The global EncoderHandle and sorvel::EncoderHandle are distinct types, hence the cast. It
// changes only the pointer's type and checks nothing, so a null handle reaches the body as null.
sorvel::EncoderHandle* Internal(EncoderHandle* h) { return reinterpret_cast<sorvel::EncoderHandle*>(h); }
}  // namespace

extern "C" {

SORVEL_API EncoderHandle* SorvelOpenEncoder(uint32_t formatMode) {
  // The reverse of Internal: the caller gets the same address under the opaque type, and a null
  // result stays null. Later calls turn it back, so the caller must hand over this pointer
  // unchanged.
  return reinterpret_cast<EncoderHandle*>(sorvel::CreateEncoder(formatMode));
}

SORVEL_API int32_t SorvelEncodeAFrame(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                      uint32_t pictureCount, uint32_t inputFormat, uint32_t wide) {
  // Arguments pass through in the same order and the body's result is returned as it is, so any
  // checking of picture, accessUnit or the counts belongs in the body.
  return sorvel::EncodePicture(Internal(handle), picture, accessUnit, pictureCount, inputFormat, wide);
}

SORVEL_API int32_t SorvelEncodeAFrame_SEI(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                                          uint32_t pictureCount, uint32_t inputFormat, uint32_t wide,
                                          const SeiData* sei) {
  // Same argument order as the plain call, with sei added at the end and handed on without being
  // read here.
  return sorvel::EncodePictureWithSei(Internal(handle), picture, accessUnit, pictureCount, inputFormat, wide,
                                      sei);
}

SORVEL_API int32_t SorvelCloseEncoder(EncoderHandle* handle) { return sorvel::DestroyEncoder(Internal(handle)); }

SORVEL_API int32_t SorvelGetParameterSet(EncoderHandle* handle, uint8_t* block) {
  return sorvel::CopyParameterSets(Internal(handle), block);
}

SORVEL_API int32_t SorvelGetStreamSize(EncoderHandle* handle, uint32_t* size) {
  return sorvel::QueryStreamSize(Internal(handle), size);
}

SORVEL_API int32_t SorvelGetEncoderVersion(EncoderHandle* handle, uint32_t* major, uint32_t* minor) {
  return sorvel::QueryEncoderVersion(Internal(handle), major, minor);
}

SORVEL_API int32_t SorvelGetEncoderLocalVersion(EncoderHandle* handle, char* text) {
  return sorvel::QueryEncoderLocalVersion(Internal(handle), text);
}

SORVEL_API int32_t SorvelGetEncoderErrorCode(EncoderHandle* handle) {
  return sorvel::MapEncoderErrorCode(Internal(handle));
}

}  // extern "C"
