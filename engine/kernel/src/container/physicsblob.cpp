/*
 * Loads a block of raw bytes that follows a file header and hands it out as an opaque object. Load
 * opens and closes the file around Read, which checks the size before it allocates. Release is the
 * counterpart: the blob owns its bytes and frees them with itself.
 */
#include "kernel/container/physicsblob.h"

#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace physics {

PhysicsBlob::~PhysicsBlob() {
  if (mp_Bytes) mem::GetAllocator()->Free(mp_Bytes);
}

PhysicsBlob* PhysicsBlob::Read(ResourceStream& stream, big::Key key) {
  StreamReader reader(&stream, false);
  big::FileHeader header(true);
  if (header.Read(reader) == 0) return nullptr;
  const uint32_t size = header.GetPayloadSize();
  // The whole payload must be there before anything is held.
  if (size > stream.GetRemaining()) return nullptr;
  PhysicsBlob* blob = new (std::nothrow) PhysicsBlob();
  if (!blob) return nullptr;
  blob->m_Key = key;
  if (size != 0) {
    blob->mp_Bytes = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
    if (!blob->mp_Bytes || stream.Read(blob->mp_Bytes, size) != size) {
      // The destructor also frees a partly filled buffer, so this one delete undoes everything.
      delete blob;
      return nullptr;
    }
  }
  blob->mu32_Size = size;
  return blob;
}

void* PhysicsBlob::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  PhysicsBlob* blob = Read(*stream, *key);
  files->CloseFile(stream);
  if (!blob) APP_Log("Physics data %08X refused: cut short or too large", *key);
  return blob;
}

void PhysicsBlob::Release(PhysicsBlob* blob) {
  if (!blob) return;
  // A preloader that answers false keeps the blob alive; without a preloader it is deleted at
  // once.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && !preloader->Release(blob)) return;
  delete blob;
}

}  // namespace physics
