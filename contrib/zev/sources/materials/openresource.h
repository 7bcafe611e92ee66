#pragma once
// The opened resource stream of a key, closed when the scope ends: the
// preloader callbacks of the material resources read through it.
#include "kernel/big/interface.h"
#include "kernel/big/key.h"
#include "kernel/stream/resourcestream.h"

class OpenResource {
 public:
  explicit OpenResource(big::Key key) {
    if (big::g_pInterface && !big::g_pInterface->OpenFile(key, &mp_Stream, 0)) mp_Stream = nullptr;
  }
  ~OpenResource() {
    if (mp_Stream) big::g_pInterface->CloseFile(mp_Stream);
  }
  OpenResource(const OpenResource&) = delete;
  OpenResource& operator=(const OpenResource&) = delete;
  ResourceStream* Stream() const { return mp_Stream; }

 private:
  ResourceStream* mp_Stream = nullptr;
};
