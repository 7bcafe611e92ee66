#pragma once
// Gravity and the solver's parameters, carried by every collision world.
#include <cstdint>

namespace motion {

class MotionDataReader;

class WorldSettings {
 public:
  static constexpr uint16_t kChunkSettings = 0x0805;
  static constexpr uint32_t kMinimumPayload = 51;

  WorldSettings() = default;
  WorldSettings(const WorldSettings&) = default;
  // All fields; the object itself stays what it is.
  WorldSettings& operator=(const WorldSettings&) = default;
  virtual ~WorldSettings() = default;

  // Chunk 0x0805; a missing or short chunk fails the load and leaves the
  // settings as they were.
  virtual void Read(MotionDataReader& reader);

  // The solver's packed word: mode in bits 0-1, iteration count in bits
  // 2-15, second count in bits 16-26, flag D in bit 29, flag A in bit 30,
  // flag E in bit 31.
  uint32_t PackedSolverWord() const;

  // The words the simulation pipeline reads under their own names: the
  // sleep switch, the switch that leaves every island to plain integration,
  // the island sleep test's time and speed limits and the speed limits below
  // which a kinematic body counts as still.
  bool SleepingEnabled() const { return flagF; }
  void SetSleepingEnabled(bool enabled) { flagF = enabled; }
  bool SolverDisabled() const { return flagG; }
  void SetSolverDisabled(bool disabled) { flagG = disabled; }
  float SleepTimeLimit() const { return solverValueE; }
  float LinearSleepLimit() const { return solverValueF; }
  float AngularSleepLimit() const { return solverValueG; }
  float LinearStillLimit() const { return toleranceA; }
  float AngularStillLimit() const { return toleranceB; }

  float gravity[3] = {0.0f, 0.0f, -10.0f};
  bool solverFlagA = true;
  float solverValueA = 2.0f;
  float solverValueB = -0.01f;
  bool flagC = false;
  bool flagD = true;
  bool flagE = true;
  bool flagF = true;
  bool flagG = false;
  uint32_t solverMode = 0;
  uint16_t iterationCount = 8;
  uint16_t secondCount = 0;
  float solverValueC = 0.1f;
  float solverValueD = 0.2f;
  float solverValueE = 0.5f;
  float solverValueF = 0.5f;
  float solverValueG = 0.5f;
  float toleranceA = 0.001f;
  float toleranceB = 0.001f;
};

}  // namespace motion
