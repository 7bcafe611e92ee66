/*
 * Reads a marker and, if it matches, a 16-bit or 32-bit version that is stored as 32 bits either
 * way.
 */
#include "kernel/big/versionedblock.h"

#include "kernel/stream/streamreader.h"

uint32_t VersionedBlock::Read(StreamReader& reader, bool shortVersion) {
  mu32_Marker = 0;
  mu32_Version = 0;
  uint32_t read = reader.Read32(&mu32_Marker, "VersionedBlock.marker");
  // On a mismatch the marker's bytes stay consumed and the version stays 0.
  if (read < 4 || mu32_Marker != kMarker) return read;
  if (shortVersion) {
    uint16_t version = 0;
    read += reader.ReadU16(&version, "VersionedBlock.version");
    mu32_Version = version;
  } else {
    read += reader.Read32(&mu32_Version, "VersionedBlock.version");
  }
  return read;
}
