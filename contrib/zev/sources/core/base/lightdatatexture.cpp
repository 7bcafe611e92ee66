/*
 * Hands out runs of shader-readable records from the texture of the current frame, which the CPU
 * writes through a lock. A lock is opened by BeginViewWrite or on demand by Allocate, and stays
 * open across reservations until EndViewWrite or Unlock closes it. Reserve advances the row and
 * its fill count and describes the place to the caller in texture coordinates. NextFrame switches
 * to the other texture and empties the rows; the lock must be closed before that, because Unlock
 * acts on whichever texture is current.
 */
#include "core/base/lightdatatexture.h"

#include <algorithm>

#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/texturedesc.h"

namespace zev {

LightDataTexture* g_pLightDataTexture = nullptr;

LightDataTexture::LightDataTexture() = default;

LightDataTexture::~LightDataTexture() { ReleaseTextures(); }

bool LightDataTexture::CreateTextures(GraphicsDevice* device) {
  if (!device) return false;
  for (GfxTexture*& texture : mp_Textures) {
    // Textures that already exist are kept, so a call after a partial failure makes only what is
    // lacking.
    if (texture) continue;
    // Written by the CPU every frame: a dynamic texture.
    const TextureDesc desc = TextureDesc::Make(TextureDesc::kRegister, 3 * kRecordsPerRow, kRows, kFormat, 1);
    texture = device->CreateTexture(desc);
  }
  if (!mp_Sampler) {
    SamplerStateDesc desc;
    desc.mu8_Filter = 0;
    desc.mu8_AddressU = 0;
    mp_Sampler = device->SamplerStateFor(desc);
  }
  return mp_Textures[0] && mp_Textures[1];
}

void LightDataTexture::ReleaseTextures() {
  // The lock has to end while the texture is still held.
  if (mb_Locked) Unlock();
  for (GfxTexture*& texture : mp_Textures) {
    if (texture) texture->Release();
    texture = nullptr;
  }
  if (mp_Sampler) ReleaseState(mp_Sampler);
  mp_Sampler = nullptr;
}

bool LightDataTexture::LockCurrent() {
  GfxTexture* texture = mp_Textures[mu32_Current];
  if (!texture) return false;
  TextureLock lock;
  lock.mu32_Access = 0x2;  // the frame rewrites what it uses
  if (!texture->Lock(&lock)) return false;
  mp_Locked = static_cast<uint8_t*>(lock.mp_Bits);
  ms32_Pitch = lock.ms32_Pitch;
  mb_Locked = true;
  return true;
}

void LightDataTexture::BeginViewWrite() {
  if (mb_Locked) return;
  mu32_LockKind = kLockView;
  LockCurrent();
}

void LightDataTexture::EndViewWrite() {
  if (!mb_Locked) return;
  // Computed before Unlock, which clears the pitch. With row 2 current and a pitch of 6144 it
  // gives 3 x 6144 = 18432 bytes.
  mu32_Written = std::max<uint32_t>((mu32_Row + 1) * static_cast<uint32_t>(ms32_Pitch), 1);
  Unlock();
}

void LightDataTexture::Allocate(LightDataRecord* record, uint8_t** out, uint32_t count) {
  mu32_LockKind = kLockLighting;
  if (!mb_Locked) LockCurrent();
  Reserve(record, out, count);
}

void LightDataTexture::Unlock() {
  if (mb_Locked && mp_Textures[mu32_Current]) mp_Textures[mu32_Current]->Unlock(0, 0);
  mb_Locked = false;
  mp_Locked = nullptr;
  ms32_Pitch = 0;
}

// The record is filled in and the run is used up even when nothing is locked; only the out pointer
// tells the caller that it cannot write.
void LightDataTexture::Reserve(LightDataRecord* record, uint8_t** out, uint32_t count) {
  *out = nullptr;
  // A run longer than a row would write into the next one.
  if (count > kRecordsPerRow) return;
  if (mu32_Row < kRows && mu8_RowFill[mu32_Row] + count > kRecordsPerRow) ++mu32_Row;
  if (mu32_Row + 1 >= kRows) {
    mu32_Row = 0;
    mu8_RowFill[0] = 0;
  }
  const uint32_t fill = mu8_RowFill[mu32_Row];
  record->mu8_State = mu8_State;
  record->mu32_Kind = kRecordKind;
  record->mu16_Bytes = static_cast<uint16_t>(count * kRecordBytes);
  record->mf_TexelWidth = mf_TexelWidth;
  // Three texels per record, plus half a texel to hit the centre: with 6 records already in the
  // row, U is 18.5 / 384, about 0.048.
  record->mf_U = (fill * 3 + 0.5f) * mf_TexelWidth;
  record->mf_V = (mu32_Row + 0.5f) * mf_RowHeight;
  record->mp_Texture = mp_Textures[mu32_Current];
  record->mp_Sampler = mp_Sampler;
  mu8_RowFill[mu32_Row] = static_cast<uint8_t>(fill + count);
  if (mp_Locked) *out = mp_Locked + static_cast<size_t>(ms32_Pitch) * mu32_Row + fill * kRecordBytes;
}

void LightDataTexture::NextFrame() {
  mu32_Current ^= 1;
  mu32_Row = 0;
  std::fill(std::begin(mu8_RowFill), std::end(mu8_RowFill), uint8_t{0});
}

}  // namespace zev
