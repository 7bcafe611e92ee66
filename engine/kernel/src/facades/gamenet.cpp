/*
 * One class answers queries with 0 and gives blocks back to the allocator; the other copies raw
 * bytes between values and a serializer's buffer.
 */
#include "kernel/facades/gamenet.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace gamenet {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("gamenet::Implementation");
com::ClassDescriptor g_PrivateImplementationDescriptor =
    com::MakeDescriptor<PrivateImplementation>("gamenet::PrivateImplementation");

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }
com::ClassDescriptor* PrivateImplementation::GetClassDescriptor() const { return &g_PrivateImplementationDescriptor; }

// No session ever exists: queries answer "none".
uint32_t Implementation::Query(uint32_t) { return 0; }

void Implementation::FreeBlock(void* block) {
  // Reallocating to size 0 is the way the block is given back here.
  if (mem::AllocatorInterface* allocator = mem::GetAllocator(); allocator && block) allocator->Realloc(block, 0);
}

void PrivateImplementation::Copy(Serializer* s, void* value, uint32_t size) {
  // Mode 1 writes to the buffer, any other mode reads from it. Both advance equally, so reading
  // must repeat the sizes and order of writing.
  uint8_t* at = s->mp_Buffer + s->mu32_Position;
  if (s->mu32_Mode == 1)
    std::memcpy(at, value, size);
  else
    std::memcpy(value, at, size);
  s->mu32_Position += size;
}

}  // namespace gamenet
