// The typed entry points of the memory context. Each record kind takes a
// block of its size from the context's heap with 8-byte alignment; the named
// pools of the script records are set up with the player's pool set.
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

void* MemContext::AllocObject(MemContext* context) { return PlyxMem::Alloc(sizeof(ScriptObject), 8, context); }
void* MemContext::AllocFunction(MemContext* context) { return PlyxMem::Alloc(sizeof(ScriptFunction), 8, context); }
void* MemContext::AllocCoreRecord(MemContext* context) {
  return PlyxMem::Alloc(sizeof(SpriteReference), 8, context);
}
void* MemContext::AllocStringRecord(MemContext* context) {
  return PlyxMem::Alloc(sizeof(ScriptString), 8, context);
}
void* MemContext::AllocDouble(MemContext* context) { return PlyxMem::Alloc(sizeof(double), 8, context); }
void* MemContext::AllocBox(MemContext* context) { return PlyxMem::Alloc(sizeof(NamedCell), 8, context); }
void* MemContext::Alloc(MemContext* context, size_t n) { return n ? PlyxMem::Alloc(n, 8, context) : nullptr; }

}  // namespace plyx
