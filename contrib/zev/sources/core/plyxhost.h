#pragma once
// What the vector-animation player and the renderer know of each other
// beyond the host interface (plyxhost/plyxhost.h, its own target): the
// movie manager, which the player side implements and installs as an
// interface object. While none is installed (null) the player is absent and
// the renderer's movie steps do nothing.
#include "plyxhost/plyxhost.h"

namespace zev {

class PlyxMovieManager {
 public:
  virtual ~PlyxMovieManager() = default;
  // Advances every movie by the elapsed time and draws them all.
  virtual void UpdateAndDraw(uint32_t microseconds) = 0;
  // True when the manager's slot of the movie asks for its background.
  virtual bool WantsBackground(const PlyxMovie* movie) const = 0;
};

// The installed movie manager, or null.
PlyxMovieManager* GetPlyxMovieManager();
// Installs a manager (null removes it) and returns the previous one.
PlyxMovieManager* SetPlyxMovieManager(PlyxMovieManager* manager);

// The renderer's host while one exists (the frame pipeline publishes it).
PlyxHost* GetPlyxHost();

}  // namespace zev
