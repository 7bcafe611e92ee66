#pragma once
// The multistates of the world, each a place with one set of meshes per
// stage of which one is walkable. The mesh manager creates the manager with
// itself; multistates and their stage switching come with the multistate
// operations, until then a mesh's multistate data only travels with it.
namespace Sextan {

class NavMeshMultiStateManager {
 public:
  NavMeshMultiStateManager() = default;
  NavMeshMultiStateManager(const NavMeshMultiStateManager&) = delete;
  NavMeshMultiStateManager& operator=(const NavMeshMultiStateManager&) = delete;
};

}  // namespace Sextan
