#pragma once
// The multistates of the world, each a place with one set of meshes per
// stage of which one is walkable. The mesh manager creates the manager with
// itself. So far it holds the translation of composite multistates, filled
// from the records of multistate meshes; multistates of their own and their
// stage switching come with the multistate operations.
#include "sextan/core/memory.h"
#include "sextan/multistate/multistatetranslator.h"

namespace Sextan {

class NavMeshMultiStateManager {
 public:
  NavMeshMultiStateManager() : m_Translator(New<MultiStateTranslator>(MemNavMesh, "MultiStateTranslator")) {}
  ~NavMeshMultiStateManager() { Delete(m_Translator); }
  NavMeshMultiStateManager(const NavMeshMultiStateManager&) = delete;
  NavMeshMultiStateManager& operator=(const NavMeshMultiStateManager&) = delete;

  // Null when it could not be allocated.
  MultiStateTranslator* GetTranslator() const { return m_Translator; }

 private:
  MultiStateTranslator* m_Translator;
};

}  // namespace Sextan
