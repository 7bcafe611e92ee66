#pragma once
// The build target a preloader request for a renderer resource carries as
// its user argument (null when it carries none).
#include "core/base/geometrypool.h"
#include "kernel/big/preloader.h"

namespace zev {

inline const GeometryBuildTarget* BuildTargetOfRequest(const big::Key* key) {
  return reinterpret_cast<const GeometryBuildTarget*>(loa::Request::FromKey(key)->m_UserArgument);
}

}  // namespace zev
