#include "world/objecttype.h"

#include <cstring>
#include <new>

#include "world/gao.h"

namespace {

// Zero before static initialisation, so records may link in any order.
ObjectTypeRecord* g_pObjectTypes = nullptr;

Gao* MakeGao(void* memory) { return memory ? ::new (memory) Gao() : new Gao(); }

struct GaoTypeRegistration {
  GaoTypeRegistration() { ObjectType_Link(&Gao::s_TypeRecord); }
};

}  // namespace

ObjectTypeRecord Gao::s_TypeRecord = {"OBJ", &MakeGao, static_cast<uint32_t>(sizeof(Gao)), nullptr};

namespace {
const GaoTypeRegistration g_GaoTypeRegistration;
}

void ObjectType_Link(ObjectTypeRecord* record) {
  for (ObjectTypeRecord* r = g_pObjectTypes; r; r = r->mp_Next)
    if (r == record) return;  // linked once
  record->mp_Next = g_pObjectTypes;
  g_pObjectTypes = record;
}

ObjectTypeRecord* ObjectType_Find(const char* name) {
  if (!name) return nullptr;
  // The list of a program that never touched Gao may not hold it yet.
  ObjectType_Link(&Gao::s_TypeRecord);
  for (ObjectTypeRecord* r = g_pObjectTypes; r; r = r->mp_Next)
    if (std::strcmp(r->mp_Name, name) == 0) return r;
  return nullptr;
}
