/*
 * Tracks a transfer's state and fetches its bytes at the end. Begin or BeginFetch turns the
 * loader's start answer into a state, Poll moves a running transfer to done or failed, and
 * ReadLoaderBytes then gets the data, copying it only when the loader asks for that.
 */
#include "plyx/host/hostloader.h"

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// The loader's start answer: negative refused, 7 still running (polled),
// anything else completed at once.
bool TakeStartAnswer(PlyxLoader* loader, int32_t answer) {
  // A start answer of -18 gives kFailed and 0 gives kDone; 7 leaves the state at kRunning and sets
  // active, without which Poll does not ask the loader.
  if (answer < 0) {
    loader->state = PlyxLoader::kFailed;
    return false;
  }
  if (answer == PlyxLoader::kContinues) {
    loader->active = true;
  } else {
    loader->state = PlyxLoader::kDone;
  }
  return true;
}

}  // namespace

bool PlyxLoader::Begin(const char16_t* url) {
  state = kRunning;
  return TakeStartAnswer(this, Start(url));
}

bool PlyxLoader::BeginFetch(const PlyxFetchKey& key) {
  state = kRunning;
  return TakeStartAnswer(this, StartFetch(key));
}

int32_t PlyxLoader::Poll() {
  if (active && state == kRunning) {
    // Failure is asked first, so a loader reporting both counts as failed.
    if (HasFailed()) {
      state = kFailed;
    } else if (IsDone()) {
      state = kDone;
    }
  }
  return state;
}

int32_t ReadLoaderBytes(PlyxLoader* loader, MemContext* memory, const uint8_t** bytes, uint32_t* size,
                        uint8_t** owned) {
  *bytes = nullptr;
  *size = 0;
  *owned = nullptr;
  uint32_t length = 0;
  int32_t status = loader->GetSize(&length);
  if (status < 0) return status;
  if (length == 0) return -6;
  const uint8_t* direct = nullptr;
  status = loader->GetBytes(&direct);
  if (status == PlyxLoader::kCopyOut || status == PlyxLoader::kCopyOutToo) {
    auto* copy = static_cast<uint8_t*>(MemContext::Alloc(memory, length));
    if (!copy) return -1;
    uint32_t read = 0;
    status = loader->CopyOut(copy, length, &read);
    // A short read is an error too; the copy is freed here and *owned stays null.
    if (status < 0 || read != length) {
      PlyxMem::FreeEntry(copy);
      return status < 0 ? status : -1;
    }
    *owned = copy;
    direct = copy;
  } else if (status < 0) {
    return status;
  }
  if (!direct) return -1;
  *bytes = direct;
  *size = length;
  return 0;
}

}  // namespace plyx
