#pragma once
// A small resource naming up to six alternative resources, one per variant;
// the engine uses the key of its current variant index.
#include <cstdint>

#include "kernel/big/key.h"

class StreamReader;

class VariantKeyTable {
 public:
  static constexpr uint32_t kVariantCount = 6;

  VariantKeyTable();
  virtual ~VariantKeyTable() = default;
  virtual int32_t IsKeyTable() const { return 1; }
  virtual const char* GetTypeDescriptor() const { return "VariantKeyTable"; }
  virtual big::Key* GetKeyAddress(uint32_t i) { return &m_Keys[i]; }
  virtual uint32_t SetKey(uint32_t i, big::Key key) {
    m_Keys[i] = key;
    return i;
  }

  big::Key GetKey(uint32_t i) const { return m_Keys[i]; }
  // Reads the resource header and the keys its version stores; false for a
  // malformed header.
  bool ReadFrom(StreamReader& reader);

  // The key of the current variant from a resource (header, then the keys
  // its version stores), or big::InvalidKey without data or for a malformed
  // resource. An owned block is freed through the engine allocator.
  static big::Key Read(void* data, uint32_t size, bool ownsData = true);

 private:
  big::Key m_Keys[kVariantCount];
};

// The engine's current variant, 0 to 5; nothing changes it from 0.
extern uint32_t g_VariantIndex;
