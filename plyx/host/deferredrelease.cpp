/*
 * Postpones releases of vertex buffers, counted objects and named globals until a call guard
 * opens. Each public release method acts at once when immediate_ is set and otherwise appends to
 * its own list. The guard sets the flag and then calls Drain, which carries out the waiting
 * releases and empties the lists.
 */
#include "plyx/host/deferredrelease.h"

#include <cstring>
#include <new>

#include "plyx/host/playercoreapi.h"
#include "plyx/host/runtime/plyxmem.h"
#include "zev/plyxhost.h"

namespace plyx {

// The end of the text closes the last part, so empty text yields one empty part. Counting goes on
// past maxParts without writing, which lets the caller detect too many parts.
uint32_t SplitString(const PlyxByteString& text, const char* separators, PlyxByteString* parts,
                     uint32_t maxParts) {
  const char* chars = text.CStr();
  const uint32_t length = text.Length();
  uint32_t count = 0, start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    // strchr also finds the terminator of separators, so a zero character inside the text splits
    // it too.
    if (i < length && !std::strchr(separators, chars[i])) continue;
    if (count < maxParts) {
      parts[count] = PlyxByteString(text.Context());
      parts[count].Assign(chars + start, i - start);
    }
    ++count;
    start = i + 1;
  }
  return count;
}

PlyxReleaseQueue::PlyxReleaseQueue(MemContext* context)
    : context_(context),
      buffers_(context),
      objects_{HostArray<RefCounted*>(context), HostArray<RefCounted*>(context), HostArray<RefCounted*>(context),
               HostArray<RefCounted*>(context)},
      globals_(context) {}

uint32_t PlyxReleaseQueue::PendingCount() const {
  uint32_t n = buffers_.Count() + globals_.Count();
  for (const auto& list : objects_) n += list.Count();
  return n;
}

bool PlyxReleaseQueue::ReleaseVertexBuffer(zev::PlyxVertexHandle* buffer, uint32_t size) {
  if (!buffer) return true;
  if (immediate_) {
    ReleaseBufferNow(buffer, size);
    return true;
  }
  return buffers_.Append(BufferRelease{buffer, size});
}

bool PlyxReleaseQueue::ReleaseObject(ObjectList list, RefCounted* object) {
  if (!object || list >= kObjectLists) return true;
  if (immediate_) {
    object->Release();
    return true;
  }
  return objects_[list].Append(object);
}

bool PlyxReleaseQueue::ReleaseGlobal(PlyxNamedGlobal* object) {
  if (!object) return true;
  if (immediate_) {
    ReleaseGlobalNow(object);
    return true;
  }
  return globals_.Append(object);
}

void PlyxReleaseQueue::ReleaseBufferNow(zev::PlyxVertexHandle* buffer, uint32_t size) {
  // The byte count drops only when the host answers with a non-negative result.
  if (host_ && host_->ReleaseVertexBuffer(buffer) >= 0 && bufferBytes_) *bufferBytes_ -= size;
}

void PlyxReleaseQueue::ReleaseGlobalNow(PlyxNamedGlobal* object) {
  if (object->RefCount() == 1) {
    // The last reference: the member it names goes too. A path of more
    // parts than the core takes would name the wrong member, so it deletes
    // nothing.
    PlyxByteString parts[kMaxPathParts];
    const uint32_t count = SplitString(object->Path(), ".", parts, kMaxPathParts);
    if (count <= kMaxPathParts && core_) {
      const char* names[kMaxPathParts];
      for (uint32_t i = 0; i < count; ++i) names[i] = parts[i].CStr();
      PlayerCoreApi::DeletePath(core_, count, names);
    }
  }
  object->Release();
}

// Expects immediate_ to be set already: a release that triggers another through this queue then
// runs it at once, instead of appending to a list that is being walked and later cleared.
void PlyxReleaseQueue::Drain() {
  for (uint32_t i = 0; i < buffers_.Count(); ++i) ReleaseBufferNow(buffers_[i].buffer, buffers_[i].size);
  for (auto& list : objects_) {
    for (uint32_t i = 0; i < list.Count(); ++i) list[i]->Release();
  }
  for (uint32_t i = 0; i < globals_.Count(); ++i) ReleaseGlobalNow(globals_[i]);
  buffers_.Clear();
  for (auto& list : objects_) list.Clear();
  globals_.Clear();
}

}  // namespace plyx
