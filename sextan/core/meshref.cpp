#include "sextan/core/meshref.h"

namespace Sextan {

// The mesh manager answers these once it exists; until then no slot is known.
MeshId MeshIdOfIndex(MeshIndex) { return InvalidMeshId; }
MeshIndex MeshIndexOfId(MeshId) { return InvalidMeshIndex; }

void SerializeMeshRef(CoreServices::Serializer& serializer, uint32_t& ref) {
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
    const MeshIndex index = id == InvalidMeshId ? InvalidMeshIndex : MeshIndexOfId(id);
    ref = MakeRef(index, element);
  }
}

}  // namespace Sextan
