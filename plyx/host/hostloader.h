#pragma once
// The transfers the embedding runs for the player. The host services make
// a loader, the player starts it with a URL and polls it each frame until
// it is done or has failed, then reads the bytes it fetched.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct PlyxFetchKey;

class PlyxLoader {
 public:
  static constexpr int32_t kNew = 0;
  static constexpr int32_t kRunning = 1;
  static constexpr int32_t kDone = 2;
  static constexpr int32_t kFailed = 3;
  // A start answer: the transfer goes on and is polled. Any other
  // non-negative answer means it completed at once.
  static constexpr int32_t kContinues = 7;
  // Byte answers that ask for the bytes to be copied out.
  static constexpr int32_t kCopyOut = -18;
  static constexpr int32_t kCopyOutToo = -26;

  virtual ~PlyxLoader() = default;
  virtual bool IsDone() = 0;
  virtual bool HasFailed() = 0;
  // url is UTF-16; negative when refused.
  virtual int32_t Start(const char16_t* url) = 0;
  // A shared fetch described by a key instead of a URL; loaders that take
  // only URLs refuse it.
  virtual int32_t StartFetch(const PlyxFetchKey& key) {
    (void)key;
    return -18;
  }
  virtual int32_t CopyOut(uint8_t* buffer, uint32_t size, uint32_t* read) = 0;
  virtual int32_t GetSize(uint32_t* size) = 0;
  // The loader's own copy of the bytes, or kCopyOut.
  virtual int32_t GetBytes(const uint8_t** bytes) = 0;

  // Starts the loader with url: false when it refused.
  bool Begin(const char16_t* url);
  bool BeginFetch(const PlyxFetchKey& key);
  // The state, asking the loader while it runs.
  int32_t Poll();

  int32_t state = kNew;
  bool active = false;
};

// The bytes of a completed loader: its own, or a copy in a block of
// memory (owned, freed with PlyxMem::FreeEntry; null when not copied).
// Negative when they cannot be read: the loader's answer, -6 for an empty
// transfer, -1 when fewer bytes came than announced.
int32_t ReadLoaderBytes(PlyxLoader* loader, MemContext* memory, const uint8_t** bytes, uint32_t* size,
                        uint8_t** owned);

}  // namespace plyx
