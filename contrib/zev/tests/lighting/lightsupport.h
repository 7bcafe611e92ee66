/*
 * Writes a set of light values to bytes and loads them back through the light's own reader,
 * handing tests the light, the result and the byte counts together.
 */
#pragma once
// Loading written light bodies into lights, in either byte order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/light.h"
#include "testsupport/zev/lightwriter.h"

namespace lighttest {

struct Loaded {
  std::unique_ptr<zev::Light> light;
  bool ok = false;
  // Stream position after the load; equals size when the whole body was read.
  uint32_t consumed = 0;
  uint32_t size = 0;
};

// The light's textures come from the source given (none: no textures).
inline bool LoadBytes(zev::Light& light, std::vector<uint8_t>& bytes, bool bigEndian, uint32_t* consumed = nullptr,
                      zev::TextureSourceInterface* textures = nullptr) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = light.Load(reader, textures);
  // Taken on failure too, so it then shows where reading stopped.
  if (consumed) *consumed = stream.Tell();
  return ok;
}

inline Loaded LoadBody(const testsupport::LightBodyValues& v, bool bigEndian,
                       zev::TextureSourceInterface* textures = nullptr) {
  Loaded out;
  out.light = std::make_unique<zev::Light>();
  // Writer and reader must get the same byte order, or multi-byte values come back swapped.
  std::vector<uint8_t> bytes = testsupport::WriteLightBody(v, bigEndian);
  out.size = static_cast<uint32_t>(bytes.size());
  out.ok = LoadBytes(*out.light, bytes, bigEndian, &out.consumed, textures);
  return out;
}

// Neither pointer is checked: the light must be present and hold type data.
inline const zev::LightTypeRecord& Record(const Loaded& l) { return *l.light->mpt_TypeData; }

}  // namespace lighttest
