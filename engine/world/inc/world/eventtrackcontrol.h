#pragma once
// What world objects share with the event-track players that move them:
// while a player advances its tracks, the progress of the key being
// applied scales the angle of object rotations (a rotation key turns its
// object by the part of the span it has covered).
#include <cstdint>

namespace world {

class EventTrackControl {
 public:
  // The progress of the key being applied (0 to 1).
  static float GetKeyProgress() { return s_KeyProgress; }
  static void SetKeyProgress(float progress) { s_KeyProgress = progress; }
  static bool AreTracksRunning() { return s_TracksRunning; }
  // Returns the previous value, for the caller to put back.
  static bool SetTracksRunning(bool running) {
    const bool previous = s_TracksRunning;
    s_TracksRunning = running;
    return previous;
  }
  // The factor object rotations apply to their angle: the key progress
  // while tracks are being advanced, else 1.
  static float GetRotationScale() { return s_TracksRunning ? s_KeyProgress : 1.0f; }
  static void Reset() {
    s_KeyProgress = 0.0f;
    s_TracksRunning = false;
  }

 private:
  static inline float s_KeyProgress = 0.0f;
  static inline bool s_TracksRunning = false;
};

}  // namespace world
