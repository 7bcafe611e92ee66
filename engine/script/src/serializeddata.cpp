/*
 * Keeps a serialized chunk in memory and reads it into a reflected object in two passes. Load
 * stores the payload and makes the first pass; Resolve reads the same bytes again with a wider
 * mask, so Load must come first.
 */
#include "script/serializeddata.h"

#include <algorithm>

#include "kernel/services/storage.h"
#include "storage/reflx/chunkstream.h"

namespace ai {

bool SerializedData::Load(data::ChunkReader& reader) {
  data::ChunkHeader header;
  if (!reader.ReadHeader(&header)) return false;
  const uint32_t size = header.GetPayloadSize();
  if (size == 0) return true;
  auto blob = std::make_shared<std::vector<uint8_t>>(size);
  if (!reader.ReadBytes(blob->data(), size)) return false;
  mp_Blob = std::move(blob);
  return ReadReflected(5);
}

bool SerializedData::Resolve() { return ReadReflected(255); }

bool SerializedData::ReadReflected(uint32_t mask) {
  // Without a target object, holding the data already counts as success; without data the pass
  // fails.
  if (mp_Blob == nullptr || mp_Reflected == nullptr) return mp_Blob != nullptr;
  reflx::IdentifiableServicesInterface* services = reflx::g_pIdentifiableServices.Get();
  if (services == nullptr) return false;
  data::ChunkReader blob(mp_Blob->data(), mp_Blob->size(), false);
  data::ChunkHeader header;
  return blob.ReadHeader(&header) && services->ReadObject(mp_Reflected, blob, header, mask, nullptr);
}

// An object already listed keeps its old value, and the result's second part is false. The
// returned pointer holds until the next pair is added.
std::pair<SerializedData::Pair*, bool> SerializedData::AddPair(void* object, uint32_t value) {
  const auto it =
      std::find_if(m_Pairs.begin(), m_Pairs.end(), [object](const Pair& p) { return p.mp_Object == object; });
  if (it != m_Pairs.end()) return {&*it, false};
  m_Pairs.push_back({object, value});
  return {&m_Pairs.back(), true};
}

}  // namespace ai
