#pragma once
// Readers of the trail kind blocks stored in a trail-generator resource
// after the modifier's header and the kind: each fills its kind record from
// the stream, for the file's format version (fields a version lacks keep
// their defaults). A block is measured against the bytes left before
// anything is changed: a cut or oversized block is refused, reads nothing
// it cannot hold and leaves the record as it was.
#include <cstdint>

#include "effects/trailkinds.h"
#include "effects/trailprofiler.h"
#include "effects/trailxmen.h"

class StreamReader;

namespace zev {

// Current format version of trail-generator resources.
inline constexpr uint32_t kTrailBlockVersion = 14;

bool LoadRectBlock(TrailRectData& d, StreamReader& reader, uint32_t version);
bool LoadSkidBlock(TrailSkidData& d, StreamReader& reader, uint32_t version);
// Versions below 10 hold no profile; the model is committed either way.
bool LoadProfilerBlock(mpt_Profiler& p, StreamReader& reader, uint32_t version);
// Versions below 8 hold no block.
bool LoadXMenBlock(mpt_XMen& x, StreamReader& reader, uint32_t version);

}  // namespace zev
