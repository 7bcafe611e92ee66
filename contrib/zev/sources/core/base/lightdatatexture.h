#pragma once
// The light-data texture: two floating-point textures used frame by frame in
// turn, from which the lighting code reserves runs of 48-byte records (three
// texels each) that pass per-light parameters to shaders. Rows of 128
// records are filled from row 0 each frame; a run that does not fit its row
// goes to the next, and the last row wraps to the first.
#include <cstdint>

namespace zev {

class GfxTexture;
class GraphicsDevice;
struct SamplerState;

// What a reservation tells its caller: where its records are in the texture.
struct LightDataRecord {
  uint8_t mu8_State;
  uint32_t mu32_Kind;  // 102
  uint16_t mu16_Bytes;
  float mf_TexelWidth;
  float mf_U;  // centre of the run's first texel
  float mf_V;  // centre of the row
  GfxTexture* mp_Texture;
  SamplerState* mp_Sampler;
};

class LightDataTexture {
 public:
  static constexpr uint32_t kRecordsPerRow = 128;
  static constexpr uint32_t kRows = 128;
  static constexpr uint32_t kRecordBytes = 48;
  static constexpr uint32_t kFormat = 6;  // four 32-bit floats per texel
  static constexpr uint32_t kLockView = 2;
  static constexpr uint32_t kLockLighting = 0;
  static constexpr uint32_t kRecordKind = 102;

  LightDataTexture();
  ~LightDataTexture();
  LightDataTexture(const LightDataTexture&) = delete;
  LightDataTexture& operator=(const LightDataTexture&) = delete;

  // The two textures and, when absent, the sampler state; false when
  // either texture could not be made on the device (false without one).
  bool CreateTextures(GraphicsDevice* device);
  void ReleaseTextures();
  void BeginViewWrite();
  void EndViewWrite();
  // Locks the current texture for the lighting code and reserves count
  // records; the out pointer is null when the texture cannot be locked.
  void Allocate(LightDataRecord* record, uint8_t** out, uint32_t count);
  void Unlock();
  // Reserves count records of the locked texture (out is null while
  // nothing is locked or the run does not fit a row).
  void Reserve(LightDataRecord* record, uint8_t** out, uint32_t count);
  static uint32_t RecordsFor(uint32_t lightFlags) { return (lightFlags & 0x40000000u) ? 6 : 2; }
  void NextFrame();

  uint32_t GetCurrentTexture() const { return mu32_Current; }
  uint32_t GetCurrentRow() const { return mu32_Row; }
  uint8_t GetRowFill(uint32_t row) const { return row < kRows ? mu8_RowFill[row] : 0; }
  bool IsLocked() const { return mb_Locked; }
  uint32_t GetWrittenSize() const { return mu32_Written; }
  GfxTexture* GetTexture(uint32_t index) const { return index < 2 ? mp_Textures[index] : nullptr; }

  uint8_t mu8_State = 0;

 private:
  bool LockCurrent();

  uint32_t mu32_Current = 0;
  uint32_t mu32_Row = 0;
  uint8_t* mp_Locked = nullptr;
  int32_t ms32_Pitch = 0;
  uint32_t mu32_LockKind = 0;
  uint32_t mu32_Written = 0;
  bool mb_Locked = false;
  float mf_TexelWidth = 1.0f / (3 * kRecordsPerRow);
  float mf_RowHeight = 1.0f / kRows;
  SamplerState* mp_Sampler = nullptr;
  GfxTexture* mp_Textures[2] = {};
  uint8_t mu8_RowFill[kRows] = {};
};

// The library's one light-data texture (null before start-up).
extern LightDataTexture* g_pLightDataTexture;

}  // namespace zev
