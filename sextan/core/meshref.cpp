/*
 * Translates mesh references between the slot form used in memory and the id form used in records.
 * SerializeMeshRef serves both directions with one layout and leaves ref untouched when writing.
 */
#include "sextan/core/meshref.h"

#include "sextan/core/meshservices.h"

namespace Sextan {

// The mesh manager answers these through the mesh services; without a
// manager no slot is known.
MeshId MeshIdOfIndex(MeshIndex index) {
  MeshServices* services = GetMeshServices();
  return services ? services->GetMeshId(index) : InvalidMeshId;
}

MeshIndex MeshIndexOfId(MeshId id) {
  MeshServices* services = GetMeshServices();
  return services ? services->AcquireMeshIndex(id) : InvalidMeshIndex;
}

void SerializeMeshRef(Tollix::SerializerInterface& serializer, uint32_t& ref) {
  uint16_t element = RefElementIndex(ref);
  MeshId id = InvalidMeshId;
  if (serializer.IsWriting()) {
    const MeshIndex index = RefMeshIndex(ref);
    id = index == InvalidMeshIndex ? InvalidMeshId : MeshIdOfIndex(index);
  }
  serializer.BeginSubObject();
  serializer.Serialize(element);
  serializer.Serialize(id);
  serializer.EndSubObject();
  if (!serializer.IsWriting()) {
    // An id not seen before is given a slot here, so a reference can be read before its mesh is
    // loaded.
    const MeshIndex index = id == InvalidMeshId ? InvalidMeshIndex : MeshIndexOfId(id);
    ref = MakeRef(index, element);
  }
}

}  // namespace Sextan
