#pragma once
// The object table modifier's stored form and script library, over the
// table kind of the script layer ("physics::TableServices", bound to
// script::TableServicesInterface): the ".tbl" reader, the shape tables it
// names, the resolution of their references once the world is loaded, and
// the TBL_ functions.
#include <cstdint>

#include "kernel/math/matrix44.h"

class Gao;
class Modifier;
class StreamReader;

namespace script {
class Modifier_TBL;
struct TableShapeList;
}  // namespace script

namespace physics {

// A shape table after its resource header (of that version); end is the
// payload's end. Null when anything is cut short or a count does not fit.
script::TableShapeList* ReadShapeTable(StreamReader& reader, uint32_t headerVersion, uint32_t end);
void FreeShapeTable(script::TableShapeList* table);
// Preloader callbacks of shape tables and of object table modifiers.
void* LoadShapeTable(const uint32_t* key);
void* LoadObjectTable(const uint32_t* key);
// The stored part of an object table (after the common header). False when
// cut short.
bool ReadObjectTableBody(script::Modifier_TBL* table, StreamReader& reader, uint32_t end);
// Members of the group are marked and compacted; the shapes' stored keys,
// indices and bone numbers become group ids and channels (once per table).
void ResolveObjectTable(script::Modifier_TBL* table);

// The TBL_ natives (the table is the call's instance).
void TBL_SetShape(Modifier* m, int32_t shape);
void TBL_SetSkeleton(Modifier* m, Modifier* skeleton);
int32_t TBL_LinkCreate(Modifier* m, int32_t channel, Gao* object);
void TBL_LinkDestroy(Modifier* m, int32_t id);
void TBL_LinkOffsetSet(Modifier* m, int32_t id, const mth::Matrix44& offset);
void TBL_LinkOffsetGet(Modifier* m, int32_t id, mth::Matrix44* offset);
void TBL_UpdatePhysicsPosition(Modifier* m);
void TBL_UpdateLinksPosition(Modifier* m);
int32_t TBL_CurrentShapeGet(Modifier* m);
Gao* TBL_ObjGetById(Modifier* m, int32_t channel, int32_t id);
int32_t TBL_NumShapesGet(Modifier* m);
int32_t TBL_NumShapeObjsGet(Modifier* m);
// Clears capacity entries of out, then lists the linked objects in them.
int32_t TBL_ShapeObjsGet(Modifier* m, Gao** out, int32_t capacity);
int32_t TBL_LinkExists(Modifier* m, int32_t id);
Gao* TBL_DuplicateShapeObj(Modifier* m, int32_t channel, int32_t id, mth::Matrix44* matrix);

}  // namespace physics
