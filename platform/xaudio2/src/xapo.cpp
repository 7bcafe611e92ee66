// The effect base classes: reference counts, registration, format checks
// and the three parameter blocks.
#include "xaudio2/xapo.h"

#include <cstring>

namespace xaudio2 {

// Counts an effect's references, checks the formats it is locked with, and hands parameters from a
// setter to the processing thread through three blocks. SetParameters fills a block that is
// neither in use nor waiting and marks it pending; BeginProcess makes the pending block current at
// the start of a pass. m_Mutex guards the indices that name those blocks.
ULONG CXAPOBase::AddRef() { return m_References.fetch_add(1) + 1; }

ULONG CXAPOBase::Release() {
  // The count is kept in a local because the object may be gone once DeleteSelf returns.
  const ULONG left = m_References.fetch_sub(1) - 1;
  if (left == 0) DeleteSelf();
  return left;
}

HRESULT CXAPOBase::GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES* properties) {
  if (!properties || !m_pProperties) return win32::E_INVALIDARG;
  *properties = *m_pProperties;
  return win32::S_OK;
}

bool CXAPOBase::FormatValid(const WAVEFORMATEX* f) {
  if (!f) return false;
  const bool isFloat = f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT || f->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  return isFloat && f->wBitsPerSample == 32 && f->nChannels >= XAPO_MIN_CHANNELS && f->nChannels <= XAPO_MAX_CHANNELS &&
         f->nSamplesPerSec >= XAPO_MIN_FRAMERATE && f->nSamplesPerSec <= XAPO_MAX_FRAMERATE;
}

HRESULT CXAPOBase::LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                                  UINT32 outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  const XAPO_REGISTRATION_PROPERTIES* p = m_pProperties;
  // Locking twice without an unlock between fails. m_Locked is set only after every check has
  // passed, so a refused call changes nothing.
  if (!p || m_Locked) return XAUDIO2_E_INVALID_CALL;
  if (inputCount < p->MinInputBufferCount || inputCount > p->MaxInputBufferCount ||
      outputCount < p->MinOutputBufferCount || outputCount > p->MaxOutputBufferCount)
    return win32::E_INVALIDARG;
  if ((p->Flags & XAPO_FLAG_BUFFERCOUNT_MUST_MATCH) && inputCount != outputCount) return win32::E_INVALIDARG;
  if ((inputCount && !inputs) || (outputCount && !outputs)) return win32::E_INVALIDARG;
  for (UINT32 i = 0; i < inputCount; ++i)
    if (!FormatValid(inputs[i].pFormat)) return XAPO_E_FORMAT_UNSUPPORTED;
  for (UINT32 i = 0; i < outputCount; ++i)
    if (!FormatValid(outputs[i].pFormat)) return XAPO_E_FORMAT_UNSUPPORTED;
  // Only the first input and first output are compared, and an effect lacking either skips these
  // checks.
  if (inputCount && outputCount) {
    const WAVEFORMATEX& in = *inputs[0].pFormat;
    const WAVEFORMATEX& out = *outputs[0].pFormat;
    if ((p->Flags & XAPO_FLAG_CHANNELS_MUST_MATCH) && in.nChannels != out.nChannels) return XAPO_E_FORMAT_UNSUPPORTED;
    if ((p->Flags & XAPO_FLAG_FRAMERATE_MUST_MATCH) && in.nSamplesPerSec != out.nSamplesPerSec)
      return XAPO_E_FORMAT_UNSUPPORTED;
    if ((p->Flags & XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH) && in.wBitsPerSample != out.wBitsPerSample)
      return XAPO_E_FORMAT_UNSUPPORTED;
  }
  m_Locked = true;
  return win32::S_OK;
}

CXAPOParametersBase::CXAPOParametersBase(const XAPO_REGISTRATION_PROPERTIES* properties, uint8_t* blocks,
                                         UINT32 blockSize)
    : CXAPOBase(properties), m_pBlocks(blocks), m_BlockSize(blockSize) {}

// Null parameters or a size other than the block size are ignored without an error.
void CXAPOParametersBase::SetParameters(const void* parameters, UINT32 size) {
  if (!parameters || size != m_BlockSize || !m_pBlocks) return;
  int free;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Neither the block being processed nor the one waiting for the next
    // pass: the processing thread cannot reach it while it is written.
    free = 0;
    while (free == m_Current || free == m_Pending) ++free;
  }
  // At most two of the three indices are taken, so free is at most 2: current 0 and pending 1 give
  // 2. The copy runs outside the lock, so the processing thread never waits for it.
  uint8_t* block = m_pBlocks + static_cast<size_t>(free) * m_BlockSize;
  std::memcpy(block, parameters, size);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces a block still waiting, so only the latest set before a pass is processed.
    m_Pending = free;
    m_Newest = free;
  }
  OnSetParameters(block, size);
}

void CXAPOParametersBase::GetParameters(void* parameters, UINT32 size) {
  if (!parameters || size != m_BlockSize || !m_pBlocks) return;
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Returns the last values set, even if no pass has used them yet.
  std::memcpy(parameters, m_pBlocks + static_cast<size_t>(m_Newest) * m_BlockSize, size);
}

const void* CXAPOParametersBase::BeginProcess() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // True only for the pass that takes up new parameters.
  m_Changed = m_Pending >= 0;
  if (m_Pending >= 0) {
    m_Current = m_Pending;
    m_Pending = -1;
  }
  // The block stays unwritten until the next BeginProcess, because SetParameters avoids the
  // current index.
  return m_pBlocks + static_cast<size_t>(m_Current) * m_BlockSize;
}

}  // namespace xaudio2
