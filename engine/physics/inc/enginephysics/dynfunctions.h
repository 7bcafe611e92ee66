#pragma once
// The native side of the dynamics modifiers' script functions (DYN_, and
// the two MTH_ trajectory functions that need no modifier). Each works on
// the dynamics modifier a script names; any other modifier, or none,
// changes nothing and gets the neutral answer (0, 0.0, (0, 0, 0), or -1
// where an index out of range answers -1). Shape indices are compared
// unsigned with the shape count.
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;
class Modifier;

namespace physics {

void DYN_TractionSet(Modifier* m, const mth::Vector3& v);
mth::Vector3 DYN_TractionGet(Modifier* m);
void DYN_ZDMFlagsSet(Modifier* m, int32_t shape, int32_t set, int32_t clear);
int32_t DYN_ZDMFlagsGet(Modifier* m, int32_t shape);
void DYN_FlagsSet(Modifier* m, int32_t set, int32_t clear);
int32_t DYN_FlagsGet(Modifier* m);
void DYN_GravitySet(Modifier* m, const mth::Vector3& v);
mth::Vector3 DYN_GravityGet(Modifier* m);
// Height > 0: over an apex; else the lowest launch speed. *time gets the
// flight time.
mth::Vector3 DYN_Impulse(Modifier* m, const mth::Vector3& start, const mth::Vector3& target, float height, float* time);
void DYN_FrictionSet(Modifier* m, const mth::Vector3& v);
mth::Vector3 DYN_PosAfterDelayGet(Modifier* m, float delay);
mth::Vector3 DYN_FrictionGet(Modifier* m);
// Height 0: the lowest launch speed; any other: over an apex.
mth::Vector3 MTH_ImpulsionGet(const mth::Vector3& start, const mth::Vector3& target, const mth::Vector3& gravity,
                              const mth::Vector3& traction, const mth::Vector3& friction, float mass, float height,
                              int32_t flags, Gao* object, float* time);
mth::Vector3 MTH_PosAfterDelayGet(float delay, const mth::Vector3& position, const mth::Vector3& speed,
                                  const mth::Vector3& gravity, const mth::Vector3& traction,
                                  const mth::Vector3& friction, float mass, int32_t flags, Gao* object);
void DYN_SpeedSet(Modifier* m, const mth::Vector3& v);
mth::Vector3 DYN_SpeedGet(Modifier* m);
void DYN_MassSet(Modifier* m, float v);
float DYN_MassGet(Modifier* m);
void DYN_FrictionModel_MinSpeedSet(Modifier* m, float v);
void DYN_FrictionModel_MinTractionSet(Modifier* m, float v);
void DYN_FrictionModel_TimeToStopSet(Modifier* m, float v);
int32_t DYN_CrossableGet(Modifier* m);
void DYN_CrossableSet(Modifier* m, int32_t set, int32_t clear);
float DYN_WallCosAngleGet(Modifier* m);
void DYN_WallCosAngleSet(Modifier* m, float v);
void DYN_MaxRecSet(Modifier* m, int32_t v);
float DYN_MaxStepGet(Modifier* m);
void DYN_MaxStepSet(Modifier* m, float v);
// Walk the applied reports from the newest, counting those whose flags
// share a bit with mask; the n-th (from 0) is read.
mth::Vector3 DYN_ReportGetV(Modifier* m, int32_t n, int32_t mask, int32_t what);
float DYN_ReportGetF(Modifier* m, int32_t n, int32_t mask, int32_t what);
// Every value but 206 (the report's colmap, a modifier: see
// DYN_ReportColmapGet).
int32_t DYN_ReportGetI(Modifier* m, int32_t n, int32_t mask, int32_t what);
Modifier* DYN_ReportColmapGet(Modifier* m, int32_t n, int32_t mask);
int32_t DYN_HasWallReport(Modifier* m);
int32_t DYN_HasGroundReport(Modifier* m);
int32_t DYN_WallReportNumberGet(Modifier* m);
int32_t DYN_GroundReportNumberGet(Modifier* m);
void DYN_ReportsClean(Modifier* m);
void DYN_ZDMLocalPosSet(Modifier* m, int32_t shape, const mth::Vector3& v);
mth::Vector3 DYN_ZDMLocalPosGet(Modifier* m, int32_t shape);
mth::Vector3 DYN_ZDMGlobalPosGet(Modifier* m, int32_t shape);
void DYN_ZDMSizeSet(Modifier* m, int32_t shape, const mth::Vector3& size);
float DYN_ZDMSizeGet(Modifier* m, int32_t shape);
int32_t DYN_ZDMTypeGet(Modifier* m, int32_t shape);
int32_t DYN_ZDMCheckAndSet(Modifier* m, int32_t shape, const mth::Vector3& size, const mth::Vector3& centre);
int32_t DYN_ZDMTestCol(Modifier* m, int32_t shape);
void DYN_UnColAdd(Modifier* m, Gao* object);
void DYN_UnColRemove(Modifier* m, Gao* object);

}  // namespace physics
