/*
 * Validates an embedded movie from its header to its End tag, then hands the bytes of its one
 * DoAction tag to the interpreter. RunSetupMovies puts the two carried movies through
 * RunSetupMovie in order, and the && keeps the second from starting once the first has failed.
 */
#include "plyx/core/setup/setupmovies.h"

#include "plyx/core/movie/tagreader.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/interpreter.h"

namespace plyx {
namespace {

#include "setup1.inc"
#include "setup2.inc"

constexpr int32_t kDoActionTag = 12;

}  // namespace

bool RunSetupMovie(PlayerCore* player, const uint8_t* bytes, size_t size) {
  // The upper bound keeps the size representable in the reader's int32_t limits; a larger one
  // would turn negative in the cast below.
  if (!player || !bytes || size < 12 || size > 0x7FFFFFFF) return false;
  if (bytes[0] != 'F' || bytes[1] != 'W' || bytes[2] != 'S') return false;
  // Bytes 4 to 7 hold the length, lowest byte first: 0x34 0x01 0x00 0x00 means 308.
  const uint32_t declared = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                            (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
  if (declared != size) return false;
  TagReader reader;
  reader.data = bytes;
  reader.upperLimit = static_cast<int32_t>(size);
  reader.lowerLimit = 0;
  reader.position = 8;
  FixedRect frame;
  reader.ReadRect(&frame);
  reader.Align();
  reader.ReadU16();  // frame rate
  reader.ReadU16();  // frame count
  if (reader.overrun) return false;
  // Every tag is checked before any code runs.
  int32_t codeStart = -1, codeLength = 0;
  for (;;) {
    const int32_t code = reader.ReadTagHeader(static_cast<int32_t>(size));
    if (code < 0) return false;
    if (code == 0) break;
    if (code == kDoActionTag) {
      // Only one code range is remembered, so a second DoAction tag fails the movie.
      if (codeStart >= 0) return false;
      codeStart = reader.position;
      codeLength = reader.tagEnd - reader.position;
    }
    reader.position = reader.tagEnd;
  }
  if (codeStart < 0 || codeLength <= 0) return false;
  Interpreter* interpreter = player->Interp();
  return interpreter && interpreter->RunGlobalBlock(bytes + codeStart, static_cast<uint32_t>(codeLength));
}

bool RunSetupMovies(PlayerCore* player) {
  return RunSetupMovie(player, kSetupMovie1, sizeof(kSetupMovie1)) &&
         RunSetupMovie(player, kSetupMovie2, sizeof(kSetupMovie2));
}

}  // namespace plyx
