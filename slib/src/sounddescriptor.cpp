#include "slib/sounddescriptor.h"

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"

namespace slib {

bool SoundDescriptor::Read(StreamReader&, const big::FileHeader& header) { return header.GetPayloadSize() == 0; }

SoundDescriptor* CreateDescriptor(uint32_t kind) {
  switch (kind) {
    case BlankDescriptor::kKind: return mem::New<BlankDescriptor>();
    case EmulationDescriptor::kKind: return mem::New<EmulationDescriptor>();
    default: return nullptr;
  }
}

void DeleteDescriptor(SoundDescriptor* descriptor) { mem::Delete(descriptor); }

uint32_t LoadDescriptorRecord(SoundDescriptor* descriptor, big::Key key) {
  // Wave descriptors load their wave data instead.
  if (!descriptor || descriptor->GetKind() == 10) return 0;
  descriptor->m_Key = key;
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return 0;
  StreamReader reader(stream, false);
  uint32_t result = 0;
  {
    // The header refuses payload and references that the resource does
    // not hold.
    big::FileHeader header;
    if (header.Read(reader) != 0) result = header.GetPayloadSize() ? (descriptor->Read(reader, header) ? 1 : 0) : 1;
  }
  files->CloseFile(stream);
  return result;
}

void RequestResourceInto(const big::Key* keyHolder, void** out) {
  loa::Interface* preloader = loa::g_pInterface;
  if (!keyHolder || !preloader) {
    if (out) *out = nullptr;
    return;
  }
  // No loader of its own: the preloader stores what is registered under
  // the key.
  preloader->RequestLoad(*keyHolder, out, nullptr, 0, 0, true, big::InvalidKey);
}

}  // namespace slib
