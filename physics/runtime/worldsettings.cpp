/*
 * Loads the world's settings from their chunk in stored order and packs the solver's share of them
 * into one word.
 */
#include "runtime/worldsettings.h"

#include "runtime/motiondatareader.h"

namespace motion {

void WorldSettings::Read(MotionDataReader& reader) {
  // The minimum covers everything up to solverValueG: 12 + 1 + 8 + 5 + 1 + 4 + 20 = 51 bytes, at
  // one byte per bool.
  if (!reader.FindChunk(kChunkSettings, kMinimumPayload, 3, true)) return;
  for (float& g : gravity) g = reader.ReadF32();
  solverFlagA = reader.ReadBool();
  solverValueA = reader.ReadF32();
  solverValueB = reader.ReadF32();
  flagC = reader.ReadBool();
  flagD = reader.ReadBool();
  flagE = reader.ReadBool();
  flagF = reader.ReadBool();
  flagG = reader.ReadBool();
  const uint8_t mode = reader.ReadU8();
  iterationCount = reader.ReadU16();
  secondCount = reader.ReadU16();
  solverValueC = reader.ReadF32();
  solverValueD = reader.ReadF32();
  solverValueE = reader.ReadF32();
  solverValueF = reader.ReadF32();
  solverValueG = reader.ReadF32();
  // Newer fields, read only when the chunk holds them.
  toleranceA = reader.RemainingInChunk() >= 4 ? reader.ReadF32() : 0.001f;
  toleranceB = reader.RemainingInChunk() >= 4 ? reader.ReadF32() : 0.001f;
  solverMode = mode;
}

uint32_t WorldSettings::PackedSolverWord() const {
  // Each field is masked so that a large value cannot spill into its neighbour. The defaults give
  // 8 << 2 plus bits 29 to 31, which is 0xE0000020.
  return (solverMode & 0x3u) | (uint32_t{iterationCount} & 0x3FFFu) << 2 | (uint32_t{secondCount} & 0x7FFu) << 16 |
         uint32_t{flagD} << 29 | uint32_t{solverFlagA} << 30 | uint32_t{flagE} << 31;
}

}  // namespace motion
