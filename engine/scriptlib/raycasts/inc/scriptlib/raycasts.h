#pragma once
// The ray-cast script library (RAY_): world and object casts whose answer
// the getters read until the next cast, surface walks from the last hit or
// the last walk, and asynchronous world casts addressed by handle, kept in
// the world's request records and run once per frame after the script
// pass, highest priority first.
#include <cstdint>

#include "enginephysics/surfacewalk.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/raylibrary.h"
#include "world/objectfilter.h"

class WorldManager;

const AILibraryEntry* SCR_RayCasts_GetTable(uint32_t* count);

namespace scriptlib {

// The answers the getters read: the last cast's and the last walk's.
RayCastResult& RAY_Result();
physics::SurfaceWalkResult& RAY_ReaperResult();
// Both answers cleared and the frame's casting of pending requests
// unhooked from the world.
void RAY_Reset();
// Runs every pending request of the world's table as a world cast of its
// own origin, direction, flags, filter and ray-cast type, in descending
// priority; each ends done.
void RAY_RunPendingCasts(WorldManager& world);

}  // namespace scriptlib
