/*
 * Runs one encode call from start to end on a worker borrowed from the handle's pool. Both public
 * calls go through EncodeWithPrefix, which refuses bad arguments before it takes a worker, then
 * converts the input, writes the prefix, analyses and tries rising QPs. The handle's mutex guards
 * the pool and the writes to lastStatus but is not held while a picture is encoded, so calls on
 * several threads run side by side, each with its own FrameEncoder.
 */
#include "encoder/encode_call.h"

#include <new>

#include "common/memory.h"
#include "convert/input_formats.h"
#include "encoder/analysis_pass.h"
#include "encoder/au_prefix.h"
#include "encoder/encode_pass.h"
#include "encoder/encoder_handle.h"
#include "encoder/format_modes.h"
#include "encoder/frame_encoder_setup.h"
#include "state/frame_encoder.h"

namespace sorvel {
namespace {

// Takes the first free worker or appends a new one; null when memory runs out
// (lastStatus is then 2 and the list is as it was).
WorkerNode* TakeWorker(EncoderHandle* h, uint32_t wide) {
  pthread_mutex_lock(&h->mutex);
  WorkerNode* node = nullptr;
  if (h->freeWorkerCount > 0) {
    // A free count above 0 means some node has available set, so the scan stops on a node and not
    // at the end of the list.
    for (node = h->workerList; node && !node->available; node = node->next) {
    }
    node->available = 0;
    h->freeWorkerCount -= 1;
  } else {
    node = static_cast<WorkerNode*>(PlainAlloc(sizeof(WorkerNode)));
    FrameEncoder* fe = node ? CreateFrameEncoder(h, wide) : nullptr;
    if (!fe) {
      PlainFree(node);
      h->lastStatus.store(ENCODE_STATUS_OUT_OF_MEMORY);
      pthread_mutex_unlock(&h->mutex);
      return nullptr;
    }
    node->available = 0;
    node->next = nullptr;
    node->frameEncoder = fe;
    if (!h->workerList) {
      h->workerList = node;
    } else {
      WorkerNode* tail = h->workerList;
      while (tail->next) tail = tail->next;
      // Appending keeps the first worker at the head of the list, where the scan for a free one
      // starts and where LastEncodeInfo looks.
      tail->next = node;
    }
    h->workerCount += 1;
  }
  pthread_mutex_unlock(&h->mutex);
  return node;
}

// Stores the status and frees the worker under one lock. With several threads encoding, lastStatus
// is that of the call that came here last.
void GiveWorkerBack(EncoderHandle* h, WorkerNode* node, uint32_t status) {
  pthread_mutex_lock(&h->mutex);
  h->lastStatus.store(status);
  node->available = 1;
  h->freeWorkerCount += 1;
  pthread_mutex_unlock(&h->mutex);
}

// A call refused before anything is written still reports through lastStatus.
int32_t Refuse(EncoderHandle* h) {
  pthread_mutex_lock(&h->mutex);
  h->lastStatus.store(ENCODE_STATUS_REFUSED);
  pthread_mutex_unlock(&h->mutex);
  return 1;
}

int32_t RunAttempt(FrameEncoder* fe, uint8_t* accessUnit) {
  // Each attempt starts clean, so lastStatus is 3 exactly when the call fails.
  fe->status = ENCODE_STATUS_OK;
  fe->attemptCount += 1;
  if (fe->encodeAttemptOverride) return fe->encodeAttemptOverride(fe, accessUnit);
  return EncodePictureAtQp(fe, accessUnit);
}

// The QP loop: pictureQp, pictureQp + 1, ... 51, then once more at 51 with the
// last-try rounding offsets.
int32_t EncodeAtRisingQp(FrameEncoder* fe, uint8_t* accessUnit) {
  const uint32_t prefixEnd = fe->outPos;
  // One pass for each QP from the chosen one to 51. From 49 that is 3 passes, plus the last try at
  // 51, so at most 4.
  const int32_t attempts = 52 - fe->pictureQp;
  int32_t r = 1;
  for (int32_t i = 0; i < attempts; ++i) {
    r = RunAttempt(fe, accessUnit);
    if (r == 0) break;
    // A failed pass may have moved outPos past slices it finished; the next one must start right
    // behind the prefix again.
    fe->outPos = prefixEnd;
    if (fe->pictureQp < 51) {
      fe->pictureQp += 1;
      continue;
    }
    SelectQuantOffsets(fe, /*lastTry=*/true);
    r = RunAttempt(fe, accessUnit);
    // The worker is reused for later pictures, so the normal offsets go back in whether or not the
    // last try succeeded.
    SelectQuantOffsets(fe, /*lastTry=*/false);
    break;
  }
  return r;
}

int32_t EncodeWithPrefix(EncoderHandle* h, const void* picture, uint8_t* accessUnit, uint32_t pictureCount,
                         uint32_t inputFormat, uint32_t wide, const ::SeiData* sei) {
  if (!h) return 1;
  if (!IsSupportedInputFormat(inputFormat)) return Refuse(h);
  // The same limit as VancDataBytes, taken from the handle because there is no FrameEncoder before
  // a worker is taken.
  if (sei && sei->vancLength > (h->codedHeight == 1088 ? VANC_DATA_BYTES_1080 : VANC_DATA_BYTES_720)) {
    return Refuse(h);
  }
  WorkerNode* node = TakeWorker(h, wide);
  if (!node) return 1;
  FrameEncoder* fe = node->frameEncoder;
  // A reused worker still holds the last call's values. outPos must be 0 here because the prefix
  // writer adds to it.
  fe->outPos = 0;
  fe->tailReserveBytes = 0;
  fe->pictureCount = pictureCount;
  fe->status = ENCODE_STATUS_OK;
  fe->attemptCount = 0;
  fe->kernelTable.convertInputPicture(fe, picture, inputFormat, wide);
  if (sei) {
    if (WriteAccessUnitPrefixWithSei(fe, accessUnit, sei) != 0) {  // refused above already
      GiveWorkerBack(h, node, ENCODE_STATUS_REFUSED);
      return 1;
    }
  } else {
    WriteAccessUnitPrefix(fe, accessUnit);
  }
  AnalysePicture(fe);
  const int32_t r = EncodeAtRisingQp(fe, accessUnit);
  // The status is read as an argument, before the worker is released; after that another thread
  // may take fe and reset it.
  GiveWorkerBack(h, node, fe->status);
  return r;
}

}  // namespace

int32_t LastEncodeInfo(EncoderHandle* handle, int32_t* pictureQp, uint32_t* attempts) {
  if (!handle || !handle->workerList) return 1;
  const FrameEncoder* fe = handle->workerList->frameEncoder;
  *pictureQp = fe->pictureQp;
  *attempts = fe->attemptCount;
  return 0;
}

int32_t EncodePicture(EncoderHandle* handle, const void* picture, uint8_t* accessUnit, uint32_t pictureCount,
                      uint32_t inputFormat, uint32_t wide) {
  return EncodeWithPrefix(handle, picture, accessUnit, pictureCount, inputFormat, wide, nullptr);
}

int32_t EncodePictureWithSei(EncoderHandle* handle, const void* picture, uint8_t* accessUnit,
                             uint32_t pictureCount, uint32_t inputFormat, uint32_t wide, const ::SeiData* sei) {
  // A null sei encodes as the plain call does.
  return EncodeWithPrefix(handle, picture, accessUnit, pictureCount, inputFormat, wide, sei);
}

}  // namespace sorvel
