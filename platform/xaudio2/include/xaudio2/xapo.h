#pragma once
// Audio processing objects: the effect interface that voices run in place
// on each quantum, and the two base classes that effects derive from.
// CXAPOBase gives reference counting, the registration record, format
// checks and the lock for processing; CXAPOParametersBase adds three
// parameter blocks, so that one writer thread can hand a new block to the
// processing thread without a lock held during processing (BeginProcess
// takes the newest block, EndProcess returns it).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "xaudio2/xaudio2.h"

namespace xaudio2 {

inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr UINT32 XAPO_MIN_CHANNELS = 1;
inline constexpr UINT32 XAPO_MAX_CHANNELS = 64;
inline constexpr UINT32 XAPO_MIN_FRAMERATE = 1000;
inline constexpr UINT32 XAPO_MAX_FRAMERATE = 200000;
inline constexpr UINT32 XAPO_REGISTRATION_STRING_LENGTH = 256;

// Registration flags.
inline constexpr UINT32 XAPO_FLAG_CHANNELS_MUST_MATCH = 0x01;
inline constexpr UINT32 XAPO_FLAG_FRAMERATE_MUST_MATCH = 0x02;
inline constexpr UINT32 XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x04;
inline constexpr UINT32 XAPO_FLAG_BUFFERCOUNT_MUST_MATCH = 0x08;
inline constexpr UINT32 XAPO_FLAG_INPLACE_SUPPORTED = 0x10;
inline constexpr UINT32 XAPO_FLAG_INPLACE_REQUIRED = 0x20;

inline constexpr HRESULT XAPO_E_FORMAT_UNSUPPORTED = static_cast<HRESULT>(0x88970001u);

struct XAPO_REGISTRATION_PROPERTIES {
  GUID clsid;
  char16_t FriendlyName[XAPO_REGISTRATION_STRING_LENGTH];
  char16_t CopyrightInfo[XAPO_REGISTRATION_STRING_LENGTH];
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  UINT32 Flags;
  UINT32 MinInputBufferCount;
  UINT32 MaxInputBufferCount;
  UINT32 MinOutputBufferCount;
  UINT32 MaxOutputBufferCount;
};

enum XAPO_BUFFER_FLAGS : UINT32 { XAPO_BUFFER_SILENT = 0, XAPO_BUFFER_VALID = 1 };

struct XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS {
  const WAVEFORMATEX* pFormat;
  UINT32 MaxFrameCount;
};

struct XAPO_PROCESS_BUFFER_PARAMETERS {
  void* pBuffer;  // interleaved 32-bit floats
  XAPO_BUFFER_FLAGS BufferFlags;
  UINT32 ValidFrameCount;
};

class IXAPO {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Copies the registration record into the caller's storage.
  virtual HRESULT GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES* properties) = 0;
  virtual HRESULT Initialize(const void* data, UINT32 size) = 0;
  virtual void Reset() = 0;
  virtual HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                                 UINT32 outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) = 0;
  virtual void UnlockForProcess() = 0;
  virtual void Process(UINT32 inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, UINT32 outputCount,
                       XAPO_PROCESS_BUFFER_PARAMETERS* outputs, BOOL enabled) = 0;

 protected:
  virtual ~IXAPO() = default;
};

class IXAPOParameters {
 public:
  virtual void SetParameters(const void* parameters, UINT32 size) = 0;
  virtual void GetParameters(void* parameters, UINT32 size) = 0;

 protected:
  virtual ~IXAPOParameters() = default;
};

class CXAPOBase : public IXAPO {
 public:
  explicit CXAPOBase(const XAPO_REGISTRATION_PROPERTIES* properties) : m_pProperties(properties) {}

  // The object deletes itself (DeleteSelf) when the last reference goes.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES* properties) override;
  HRESULT Initialize(const void*, UINT32) override { return win32::S_OK; }
  void Reset() override {}
  // Checks the buffer counts and formats against the registration flags
  // (32-bit float, 1 to 64 channels, 1000 to 200000 Hz), then locks.
  HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs, UINT32 outputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) override;
  void UnlockForProcess() override { m_Locked = false; }

  bool IsLocked() const { return m_Locked; }
  const XAPO_REGISTRATION_PROPERTIES* GetRegistrationPropertiesInternal() const { return m_pProperties; }
  ULONG GetReferenceCount() const { return m_References.load(); }

  // Whether a format is one the processing thread can hand to an effect.
  static bool FormatValid(const WAVEFORMATEX* format);

 protected:
  // Frees the object: derived classes allocated outside the C++ heap
  // override it.
  virtual void DeleteSelf() { delete this; }

 private:
  const XAPO_REGISTRATION_PROPERTIES* m_pProperties;
  std::atomic<ULONG> m_References{1};
  bool m_Locked = false;
};

class CXAPOParametersBase : public CXAPOBase, public IXAPOParameters {
 public:
  // blocks: three blocks of blockSize bytes each, owned by the caller.
  CXAPOParametersBase(const XAPO_REGISTRATION_PROPERTIES* properties, uint8_t* blocks, UINT32 blockSize);

  // Copies the block into a free slot, makes it the newest and calls
  // OnSetParameters with it. One writer thread at a time; a size other
  // than the block size is ignored.
  void SetParameters(const void* parameters, UINT32 size) override;
  // The newest block written.
  void GetParameters(void* parameters, UINT32 size) override;
  // Processing thread: the newest block, held until EndProcess.
  const void* BeginProcess();
  void EndProcess() {}
  // Whether the last BeginProcess took a new block.
  bool ParametersChanged() const { return m_Changed; }
  UINT32 GetBlockSize() const { return m_BlockSize; }

 protected:
  virtual void OnSetParameters(const void*, UINT32) {}

 private:
  uint8_t* m_pBlocks;
  UINT32 m_BlockSize;
  std::mutex m_Mutex;  // guards the three indices, never held while copying
  int m_Current = 0;
  int m_Pending = -1;
  int m_Newest = 0;
  bool m_Changed = false;
};

struct XAUDIO2_EFFECT_DESCRIPTOR {
  IXAPO* pEffect;
  BOOL InitialState;
  UINT32 OutputChannels;
};

struct XAUDIO2_EFFECT_CHAIN {
  UINT32 EffectCount;
  XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

}  // namespace xaudio2
