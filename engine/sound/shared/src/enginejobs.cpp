/*
 * Reads through a local, so a short read cannot disturb the caller's value.
 */
#include "soundshared/enginejobs.h"

uint32_t ReadU16To(uint16_t& destination, StreamReader& reader) {
  uint16_t value = 0;
  const uint32_t bytes = reader.ReadU16(&value, "u16");
  if (bytes == 2) destination = value;
  return bytes;
}
