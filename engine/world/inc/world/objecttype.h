#pragma once
// The engine's list of object types: one static record per class of world
// object, linked at static initialisation, with a factory that constructs
// an object in given memory or, given none, in memory of the class's own
// allocation, and the object's size.
#include <cstddef>
#include <cstdint>

class Gao;

struct ObjectTypeRecord {
  const char* mp_Name;
  Gao* (*mp_Factory)(void* memory);
  uint32_t mu32_Size;
  ObjectTypeRecord* mp_Next;
};

// Links the record at the head of the list.
void ObjectType_Link(ObjectTypeRecord* record);
// The record of that name, or null.
ObjectTypeRecord* ObjectType_Find(const char* name);
