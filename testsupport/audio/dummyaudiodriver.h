#pragma once
// Selects SDL's dummy audio driver for as long as the object lives and then
// puts the driver variable back as it was: tests of the audio device layer
// and of the sound engine need no audio hardware.
#include <cstdlib>
#include <string>

namespace testsupport {

class ScopedDummyAudioDriver {
 public:
  ScopedDummyAudioDriver() {
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    m_Had = previous != nullptr;
    if (m_Had) m_Previous = previous;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  ~ScopedDummyAudioDriver() {
    if (m_Had)
      setenv("SDL_AUDIODRIVER", m_Previous.c_str(), 1);
    else
      unsetenv("SDL_AUDIODRIVER");
  }
  ScopedDummyAudioDriver(const ScopedDummyAudioDriver&) = delete;
  ScopedDummyAudioDriver& operator=(const ScopedDummyAudioDriver&) = delete;

 private:
  bool m_Had = false;
  std::string m_Previous;
};

}  // namespace testsupport
