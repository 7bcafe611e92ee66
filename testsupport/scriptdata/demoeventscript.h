#pragma once
// The demo's event-stage script: an instance of a model of its own on the
// object whose Events modifier plays the demo's event keys. The list's
// script key runs on this instance (the track names the object's script
// modifier as its target): it sets Mark to kDemoEventScriptMark and copies
// the camera object's position, as the camera effect has moved it, into
// CameraAt. The instance's own track waits until kDemoEventReportAt game
// seconds and writes to "events.bin" of the data folder Mark (eight bytes,
// IO_FilePutI) and CameraAt (three four-byte floats, IO_FilePutF). Before
// the script key runs Mark is -1 and CameraAt (0, 0, 0).
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

inline constexpr int32_t kDemoEventScriptMark = 7;
inline constexpr float kDemoEventReportAt = 2.5f;

struct DemoEventScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  const char* m_File = "events.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoEventScriptFiles(const DemoEventScriptKeys& keys);

// The stored code of the script key: it addresses the track's target (the
// script instance above), sets Mark and reads the position of the object
// of key camera into CameraAt.
std::vector<uint32_t> DemoEventScriptKeyCode(uint32_t camera);

}  // namespace scriptdata
