#pragma once
// The world manager in the role of the loading and the queries of the
// facades: dynamic groups, the preload, the loading state, the loaded
// objects and queued keys, and the pause of the objects' application.
// Reached through the world manager, bound under
// "WorldManagerInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/world/types.h"

namespace world {

class LoadingInterface {
 public:
  virtual ~LoadingInterface() = default;

  virtual uint32_t LoadDynamicGroup(big::Key key) = 0;
  virtual void CancelPreload() = 0;
  virtual void ForceCancelPreload() = 0;
  virtual int32_t GetLoadingState() = 0;
  virtual void StopLoad() = 0;
  virtual void SetLoadMode(int32_t mode) = 0;
  virtual void SetLoadRequestMark(uint32_t mark) = 0;
  virtual uint32_t GetObjectCount() = 0;
  virtual Gao* GetObject(uint32_t index) = 0;
  virtual uint32_t GetQueuedKeyCount() = 0;
  virtual big::Key GetQueuedKey(uint32_t index) = 0;
  // Pauses and resumes the application of the world's objects (the error
  // display holds the world while a record is shown): the words are the
  // argument pairs {type, mode} and {type, now}; without now the request
  // waits for the end of the frame.
  virtual void PauseApply(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual void UnPauseApply(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
};
extern com::InterfacePointer<LoadingInterface> g_pLoading;

}  // namespace world
