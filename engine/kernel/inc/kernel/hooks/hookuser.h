#pragma once
// A subscriber to fixed points of the engine's life. It registers with a
// 32-bit mask and is called, at each point whose bit the mask holds, on
// that point's operation. Every operation does nothing by default.
#include <cstdint>

class Gao;

namespace hook {

// Mask bits of the hook points.
inline constexpr uint32_t kEngineCreated = 0x1;
inline constexpr uint32_t kShutdownAfterSound = 0x2;
inline constexpr uint32_t kBeforeWorldSwitch = 0x4;
inline constexpr uint32_t kAfterWorldSwitch = 0x8;
inline constexpr uint32_t kFrameFirst = 0x10;
inline constexpr uint32_t kWorldEvent = 0x20;
inline constexpr uint32_t kObjectEventA = 0x400;
inline constexpr uint32_t kObjectEventB = 0x40;
inline constexpr uint32_t kLoadingEvent = 0x80;
inline constexpr uint32_t kReferenceFileLoad = 0x100;
inline constexpr uint32_t kObjectEventC = 0x200;
inline constexpr uint32_t kScriptObjectMessage = 0x8000000;
inline constexpr uint32_t kUpdateObjectsStart = 0x1000;
inline constexpr uint32_t kUpdateObjectsEnd = 0x2000;
inline constexpr uint32_t kFrameLast = 0x4000;
inline constexpr uint32_t kHandOverStart = 0x8000;
inline constexpr uint32_t kHandOverEnd = 0x10000;
inline constexpr uint32_t kFrameSecond = 0x20000;
inline constexpr uint32_t kAfterWorldUpdate = 0x40000;
inline constexpr uint32_t kShutdownStart = 0x80000;
inline constexpr uint32_t kEventTrack = 0x100000;
inline constexpr uint32_t kAfterWorldUpdateLate = 0x200000;
inline constexpr uint32_t kBeforeLateHandOver = 0x400000;
inline constexpr uint32_t kPrepareNextFrameStart = 0x800000;
inline constexpr uint32_t kPrepareNextFrameEnd = 0x1000000;

}  // namespace hook

// The destructor, then the 27 hook operations in table order (13 and 14
// have no point).
class HookUser {
 public:
  virtual ~HookUser() = default;
  virtual void OnEngineCreated() {}                    // 1
  virtual void OnShutdownAfterSound() {}               // 2
  virtual void OnBeforeWorldSwitch() {}                // 3
  virtual void OnAfterWorldSwitch() {}                 // 4
  virtual void OnFrameFirst() {}                       // 5
  virtual void OnWorldEvent(void* /*data*/) {}         // 6
  virtual void OnObjectEventA(Gao* /*object*/) {}      // 7
  virtual void OnObjectEventB(Gao* /*object*/) {}      // 8
  virtual void OnLoadingEvent() {}                     // 9
  virtual void OnReferenceFileLoad(void* /*data*/) {}  // 10
  virtual void OnObjectEventC(Gao* /*object*/) {}      // 11
  virtual void OnScriptObjectMessage(void* /*context*/) {}  // 12
  virtual void OnHook13() {}
  virtual void OnHook14() {}
  virtual void OnUpdateObjectsStart() {}      // 15
  virtual void OnUpdateObjectsEnd() {}        // 16
  virtual void OnFrameLast() {}               // 17
  virtual void OnHandOverStart() {}           // 18
  virtual void OnHandOverEnd() {}             // 19
  virtual void OnFrameSecond() {}             // 20
  virtual void OnAfterWorldUpdate() {}        // 21
  virtual void OnShutdownStart() {}           // 22
  virtual void OnEventTrack(void* /*data*/, int32_t /*a*/, int32_t /*b*/, float /*time*/, Gao* /*object*/,
                            int32_t /*c*/) {}  // 23
  virtual void OnAfterWorldUpdateLate() {}     // 24
  virtual void OnBeforeLateHandOver() {}       // 25
  virtual void OnPrepareNextFrameStart() {}    // 26
  virtual void OnPrepareNextFrameEnd() {}      // 27
};
