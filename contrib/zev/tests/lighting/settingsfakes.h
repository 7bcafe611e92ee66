#pragma once
// Stand-ins for the services the settings records reach: the preloader
// (reference counts, load requests by key) and the texture source. The
// preloader installs itself for its lifetime and restores what was there
// before; the texture source is handed to the records (or the renderer)
// that use it.
#include <cstring>
#include <map>
#include <vector>

#include "testsupport/resource/resourcetestutil.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/texturesource.h"

namespace settingstest {

// The shared preloader stand-in, which also records load requests.
class FakePreloader : public restest::FakePreloader {
 public:
  struct LoadRequest {
    big::Key key;
    void** out;
    loa::LoadCallback callback;
  };

  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    m_Requests.push_back({key, out, callback});
  }

  std::vector<LoadRequest> m_Requests;
};

// Textures are opaque to the settings code: the fake hands out addresses of
// its own slots and counts references per address.
class FakeTextureSource : public zev::TextureSourceInterface {
 public:
  Texture* Make() {
    Texture* t = reinterpret_cast<Texture*>(&m_Slots[m_Next++ % 64]);
    m_Counts[t] = 1;
    return t;
  }
  int Count(Texture* t) const {
    auto it = m_Counts.find(t);
    return it == m_Counts.end() ? 0 : it->second;
  }

  void RequestLoad(big::Key key, Texture** holder) override {
    m_Requested.push_back(key);
    *holder = Make();
  }
  void Register(Texture* texture) override { m_Registered.push_back(texture); }
  void Release(Texture* texture) override { --m_Counts[texture]; }
  void AddRef(Texture* texture) override { ++m_Counts[texture]; }

  std::vector<big::Key> m_Requested;
  std::vector<Texture*> m_Registered;

 private:
  std::map<Texture*, int> m_Counts;
  uint64_t m_Slots[64] = {};
  uint32_t m_Next = 0;
};

// A curve of two linear keys from `from` to `to` over [0, 1], registered
// with the preloader under the key (one reference, the caller's; curves
// that live side by side need keys of their own).
inline ColorCurve* MakeCurve(float from, float to, big::Key key = 0xC0000000u) {
  ColorCurve* c = static_cast<ColorCurve*>(mem::GetAllocator()->Alloc(sizeof(ColorCurve)));
  std::memset(static_cast<void*>(c), 0, sizeof(ColorCurve));
  c->mf32_RangeEnd = 1.0f;
  c->mf32_ValueMax = 1.0f;
  c->mu32_KeyCount = 2;
  c->mp_Keys = ColorCurve::AllocKeys(2);
  c->mp_Keys[0] = {0.0f, from, 0.0f, 0.0f, ColorCurve::kLinear};
  c->mp_Keys[1] = {1.0f, to, 0.0f, 0.0f, ColorCurve::kLinear};
  if (loa::g_pInterface) loa::g_pInterface->Register(key, c);
  return c;
}

// A reader over bytes in either order.
struct ByteReader {
  explicit ByteReader(std::vector<uint8_t>& bytes, bool swap = false)
      : stream(bytes.data(), static_cast<uint32_t>(bytes.size())), reader(&stream, swap) {}
  MemoryStream stream;
  StreamReader reader;
};

}  // namespace settingstest
