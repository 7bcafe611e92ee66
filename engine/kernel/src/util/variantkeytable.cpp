/*
 * Reads a table of six keys that follows a file header, gives the keys an older version lacks the
 * value of key 1, and picks one key by the shared g_VariantIndex.
 */
#include "kernel/util/variantkeytable.h"

#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"

uint32_t g_VariantIndex = 0;

VariantKeyTable::VariantKeyTable() {
  for (big::Key& key : m_Keys) key = big::InvalidKey;
}

bool VariantKeyTable::ReadFrom(StreamReader& reader) {
  big::FileHeader header;
  if (header.Read(reader) == 0) return false;
  const uint32_t version = header.GetVersion();
  static const char* const kNames[kVariantCount] = {"key0", "key1", "key2", "key3", "key4", "key5"};
  bool stored[kVariantCount];
  for (uint32_t i = 0; i < kVariantCount; ++i) {
    // Versions below 2 store no key 3; versions up to 4 no keys 4 and 5.
    stored[i] = (i != 3 || version >= 2) && (i < 4 || version >= 5);
    if (stored[i]) reader.Read32(&m_Keys[i], kNames[i]);
  }
  // A version 3 table, for example, stores keys 0 to 3, so keys 4 and 5 take key 1, which every
  // version stores.
  for (uint32_t i = 0; i < kVariantCount; ++i)
    if (!stored[i]) m_Keys[i] = m_Keys[1];
  return true;
}

big::Key VariantKeyTable::Read(void* data, uint32_t size, bool ownsData) {
  if (!data) return big::InvalidKey;
  MemoryStream stream(data, size, ownsData);
  StreamReader reader(&stream, false);
  VariantKeyTable table;
  if (!table.ReadFrom(reader)) return big::InvalidKey;
  // An index of 6 or more falls back to key 0.
  return table.GetKey(g_VariantIndex < kVariantCount ? g_VariantIndex : 0);
}
