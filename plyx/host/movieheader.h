#pragma once
// The header check the host runs on movie bytes before it loads them.
#include <cstdint>

namespace plyx {

struct MovieHeaderInfo {
  // Stage rectangle in twips.
  int32_t xmin = 0;
  int32_t xmax = 0;
  int32_t ymin = 0;
  int32_t ymax = 0;
  uint16_t version = 0;
  uint16_t frameCount = 0;
};

namespace PlayerCoreApi {

// Results of CheckHeader.
enum HeaderResult : int32_t {
  kHeaderValid = 0,
  kHeaderBadVersion = 1,
  kHeaderNotAMovie = 2,
  kHeaderTooShort = 3,
  kHeaderCompressed = 5,
};

// Reads the signature, version, declared length, stage rectangle and frame
// count. Compressed movies are recognised (5) without their header being
// read. Versions 1 to 9 pass; the loader itself takes only version 8.
int32_t CheckHeader(const uint8_t* bytes, uint32_t length, MovieHeaderInfo* info);

}  // namespace PlayerCoreApi
}  // namespace plyx
