// The encoder handle: mode fields, quantisation tables, worker pool.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "transform/quant_tables.h"

namespace sorvel {

struct FrameEncoder;

struct WorkerNode {
  uint32_t available;  // 1 = free
  WorkerNode* next;
  FrameEncoder* frameEncoder;
};

// The mode fields and tables do not change after CreateEncoder, so encode calls read them without
// the mutex. Each FrameEncoder points into the two quantisation tables, so the handle must outlive
// its workers.
struct EncoderHandle {
  uint32_t targetBits;
  uint32_t width;
  uint32_t codedHeight;
  uint32_t widthInMbs;
  uint32_t picSizeInMbs;
  uint32_t formatMode;
  uint8_t canonicalMode;
  uint8_t mbaff;
  uint8_t chromaFormatIdc;
  uint8_t cabac;
  uint32_t auSize;
  uint32_t quantTable4x4[QUANT_TABLE_4X4_WORDS];
  uint32_t quantTable8x8[QUANT_TABLE_8X8_WORDS];
  uint32_t versionMajor;
  uint32_t versionMinor;
  // Written under the mutex, read by the error-code query without it.
  std::atomic<uint32_t> lastStatus;
  // Owns its nodes, which stay listed until DestroyEncoder even while idle.
  WorkerNode* workerList;
  uint32_t workerCount;
  // Must equal the number of nodes with available set: TakeWorker scans for one whenever this is
  // above 0.
  uint32_t freeWorkerCount;
  pthread_mutex_t mutex;
};

EncoderHandle* CreateEncoder(uint32_t formatMode);
int32_t DestroyEncoder(EncoderHandle* handle);
int32_t QueryStreamSize(EncoderHandle* handle, uint32_t* size);
int32_t QueryEncoderVersion(EncoderHandle* handle, uint32_t* major, uint32_t* minor);
int32_t QueryEncoderLocalVersion(EncoderHandle* handle, char* text);
int32_t MapEncoderErrorCode(EncoderHandle* handle);

}  // namespace sorvel
