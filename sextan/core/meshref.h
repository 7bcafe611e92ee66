#pragma once
// The MeshRef group of the navmesh record: a triangle or border reference
// stored as its element index and the 64-bit id of its mesh, since mesh
// slots are only valid inside one running manager.
#include "sextan/core/navtypes.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

// The manager's translations between slots and ids. Without a running
// manager there is no slot to translate: none maps to none both ways.
MeshId MeshIdOfIndex(MeshIndex index);
MeshIndex MeshIndexOfId(MeshId id);

// Writing: element index, then the mesh id (InvalidMeshIndex -> all ones).
// Reading: the id back to a slot (all ones -> InvalidMeshIndex).
void SerializeMeshRef(Tollix::SerializerInterface& serializer, uint32_t& ref);

}  // namespace Sextan
