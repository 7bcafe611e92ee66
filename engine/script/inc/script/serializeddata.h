#pragma once
// A script data object that another resource (the logic graph, sound
// kits, event tracks) carries as an opaque blob of reflection chunks. The
// object keeps the blob, reads its reflected part from it when loaded and
// again when resolved, and keeps a list of object pairs for its owners.
// A copy shares the blob's bytes with the object it was copied from.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace data {
class ChunkReader;
}  // namespace data

namespace ai {

class SerializedData {
 public:
  struct Pair {
    void* mp_Object;
    uint32_t mu32_Value;
  };

  // The reflected object the blob describes (read in mode 5 at load and
  // 255 at resolution); null reads nothing.
  explicit SerializedData(void* reflected = nullptr) : mp_Reflected(reflected) {}
  SerializedData(const SerializedData& other) = default;
  SerializedData& operator=(const SerializedData&) = delete;

  // Reads the blob chunk at the reader's position: its size is the
  // header's with bit 31 cleared; a size of 0 ends the load (true). False
  // when the chunk runs past the data.
  bool Load(data::ChunkReader& reader);
  // Reads the reflected part again from the start of the blob.
  bool Resolve();
  // The pair of the object, added when absent (second: whether added).
  std::pair<Pair*, bool> AddPair(void* object, uint32_t value);

  const std::vector<uint8_t>* GetBlob() const { return mp_Blob.get(); }
  const std::vector<Pair>& GetPairs() const { return m_Pairs; }

 private:
  bool ReadReflected(uint32_t mask);

  void* mp_Reflected;
  std::shared_ptr<const std::vector<uint8_t>> mp_Blob;
  std::vector<Pair> m_Pairs;
};

}  // namespace ai
