/*
 * Creates and destroys the encoder handle and answers queries on it. CreateEncoder looks up the
 * format mode and copies what it fixes into the handle, with an empty worker pool that encode
 * calls fill later. The queries read fields set at creation, or the atomic lastStatus, so they
 * take no lock.
 */
#include "encoder/encoder_handle.h"

#include <cstring>
#include <new>

#include "common/memory.h"
#include "encoder/format_modes.h"
#include "encoder/frame_encoder_setup.h"
#include "sorvel.h"
#include "state/frame_encoder.h"

namespace sorvel {

EncoderHandle* CreateEncoder(uint32_t formatMode) {
  const FormatModeRow* row = FindFormatMode(formatMode);
  if (!row) return nullptr;
  void* block = AlignedAlloc(sizeof(EncoderHandle));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(EncoderHandle));
  EncoderHandle* h = new (block) EncoderHandle;
  h->formatMode = formatMode;
  h->width = row->width;
  h->codedHeight = row->codedHeight;
  // For 1920x1088 this gives 120 macroblocks across and 120 x 68 = 8160 in the picture.
  h->widthInMbs = row->width / 16u;
  h->picSizeInMbs = h->widthInMbs * (row->codedHeight / 16u);
  h->canonicalMode = row->canonicalMode;
  h->mbaff = row->mbaff;
  h->chromaFormatIdc = row->chromaFormatIdc;
  h->cabac = row->cabac;
  h->auSize = row->auSize;
  h->targetBits = row->targetBits;
  const uint32_t* pair = GetQuantTablePair(row->quantPair);
  std::memcpy(h->quantTable4x4, pair, sizeof h->quantTable4x4);
  // The pair is one run of words, the 4x4 table first and the 8x8 table straight behind it.
  std::memcpy(h->quantTable8x8, pair + QUANT_TABLE_4X4_WORDS, sizeof h->quantTable8x8);
  h->versionMajor = 2;
  h->versionMinor = 3;
  if (pthread_mutex_init(&h->mutex, nullptr) != 0) {
    // This path leaves the mutex alone, as it was never initialised; only the object and its
    // memory are undone.
    h->~EncoderHandle();
    AlignedFree(block);
    return nullptr;
  }
  h->workerList = nullptr;
  h->workerCount = 0;
  h->freeWorkerCount = 0;
  h->lastStatus.store(ENCODE_STATUS_OK);
  return h;
}

// Takes no lock and frees each worker, busy or not, so all encode calls on the handle must have
// returned before.
int32_t DestroyEncoder(EncoderHandle* handle) {
  if (!handle) return 1;
  WorkerNode* node = handle->workerList;
  while (node) {
    WorkerNode* next = node->next;
    DestroyFrameEncoder(node->frameEncoder);
    PlainFree(node);
    node = next;
  }
  pthread_mutex_destroy(&handle->mutex);
  handle->~EncoderHandle();
  AlignedFree(handle);
  return 0;
}

int32_t QueryStreamSize(EncoderHandle* handle, uint32_t* size) {
  if (!handle) return 1;
  *size = handle->auSize;
  return 0;
}

int32_t QueryEncoderVersion(EncoderHandle* handle, uint32_t* major, uint32_t* minor) {
  if (!handle) return 1;
  *major = handle->versionMajor;
  *minor = handle->versionMinor;
  return 0;
}

int32_t QueryEncoderLocalVersion(EncoderHandle* handle, char* text) {
  if (!handle) return 1;
  // The caller's buffer must hold at least 9 bytes.
  std::memcpy(text, "20120405", 9);  // eight characters and the terminating zero
  return 0;
}

int32_t MapEncoderErrorCode(EncoderHandle* handle) {
  if (!handle) return ERROR_CODE_NULL_HANDLE;
  switch (handle->lastStatus.load()) {
    case ENCODE_STATUS_OK:
      return ERROR_CODE_NONE;
    case ENCODE_STATUS_OUT_OF_MEMORY:
      return ERROR_CODE_OUT_OF_MEMORY;
    case ENCODE_STATUS_OVERFLOW:
      return ERROR_CODE_OVERFLOW;
    // A refused call ends up here, since ENCODE_STATUS_REFUSED has no case of its own.
    default:
      return ERROR_CODE_UNKNOWN;
  }
}

}  // namespace sorvel
