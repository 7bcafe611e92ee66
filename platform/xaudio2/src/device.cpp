// The device object: call log, engine callbacks, mastering voice, the
// processing thread that renders quanta into SDL2's queue, the watchdog
// that reports a stopped output device, and the source voices' passes.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "effectchain.h"
#include "fxeffects.h"
#include "sourcevoice.h"
#include "xaudio2/xapofx.h"

#include "xaudio2/testing.h"
#include "xaudio2/xaudio2.h"

namespace xaudio2 {

namespace {

using testing::Call;
using testing::CallRecord;
using detail::SourceVoice;

// Distinct engine callbacks one device holds; registering a ninth answers E_OUTOFMEMORY.
constexpr uint32_t kMaxCallbacks = 8;
// Capacity of a device's call log. The first 256 calls are kept and later ones only counted, so
// the count can exceed the array.
constexpr uint32_t kMaxCalls = 256;
// Devices the testing functions can find. A device created while the list is full still works but
// is not entered in it.
constexpr uint32_t kMaxDevices = 16;
// The processing thread keeps SDL's queue between two and three quanta.
constexpr uint32_t kQueuedQuantaLow = 2;
// Capture space counted at 8 channels: 64 * 480 * 8 = 245760 floats. A stereo voice takes 960
// floats a quantum, so 256 of its quanta fit.
constexpr uint32_t kMaxCaptureQuanta = 64;

// SDL keeps per-thread data (its error text) that it frees only for the
// threads it made itself: every thread that calls SDL here frees its own
// when it ends.
struct SdlThreadData {
  // Set by UsingSdl; a thread that never marked itself skips the cleanup.
  bool used = false;
  ~SdlThreadData() {
    if (used) SDL_TLSCleanup();
  }
};
thread_local SdlThreadData tSdlThreadData;
void UsingSdl() { tSdlThreadData.used = true; }

// Held creations wait on g_CreationGate with this mutex until g_CreationReleased turns true.
std::mutex g_ConfigMutex;
std::condition_variable g_CreationGate;
testing::Config g_Config;
bool g_CreationReleased = false;

class Device;
// Guards the list of live devices, kept in creation order so that LastDevice can take the last
// entry.
std::mutex g_DevicesMutex;
Device* g_Devices[kMaxDevices] = {};
uint32_t g_DeviceCount = 0;

// The effect-chain calls of the mastering and submix voices, under the
// device's render lock.
template <class Interface>
class ChainedVoice : public Interface {
 public:
  // Borrows the device's m_RenderMutex, so a voice must not outlive its device. The lock is handed
  // on to the chain with each call instead of being taken here.
  ChainedVoice(std::mutex& renderLock, uint32_t channels) : m_RenderLock(renderLock), m_Chain(channels) {}
  HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override { return m_Chain.Set(chain, m_RenderLock); }
  HRESULT EnableEffect(UINT32 index, UINT32) override { return m_Chain.Enable(index, true, m_RenderLock); }
  HRESULT DisableEffect(UINT32 index, UINT32) override { return m_Chain.Enable(index, false, m_RenderLock); }
  HRESULT SetEffectParameters(UINT32 index, const void* parameters, UINT32 size, UINT32) override {
    return m_Chain.SetParameters(index, parameters, size, m_RenderLock);
  }

  std::mutex& m_RenderLock;
  detail::EffectChain m_Chain;
};

// The end of the mix. A device has at most one at a time, held in m_pVoice and freed by
// ForgetVoice or Shutdown.
class MasteringVoice final : public ChainedVoice<IXAudio2MasteringVoice> {
 public:
  MasteringVoice(Device* device, std::mutex& renderLock, uint32_t channels, uint32_t rate)
      : ChainedVoice(renderLock, channels), m_pDevice(device), m_Channels(channels), m_Rate(rate) {}
  HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return XAUDIO2_E_INVALID_CALL; }
  HRESULT SetOutputMatrix(IXAudio2Voice*, UINT32, UINT32, const float*, UINT32) override {
    return XAUDIO2_E_INVALID_CALL;
  }
  HRESULT SetVolume(float volume, UINT32 operationSet) override;
  void GetVolume(float* volume) override {
    if (volume) *volume = m_Volume.load();
  }
  void DestroyVoice() override;

  Device* m_pDevice;
  // Atomic because SetVolume stores it without the render lock while a pass may be reading it.
  std::atomic<float> m_Volume{1.0f};
  uint32_t m_Channels = 0;
  uint32_t m_Rate = 0;
};

// Collects sound in m_Input while the source voices are processed, since SendBufferLocked hands
// them that buffer. MixLocked empties it later in the same pass.
class SubmixVoice final : public ChainedVoice<IXAudio2SubmixVoice> {
 public:
  SubmixVoice(Device* device, std::mutex& renderLock, uint32_t channels)
      : ChainedVoice(renderLock, channels),
        m_pDevice(device),
        m_Channels(channels),
        m_Input(size_t{kQuantumFrames} * channels) {}
  HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return XAUDIO2_E_INVALID_CALL; }
  HRESULT SetOutputMatrix(IXAudio2Voice*, UINT32, UINT32, const float*, UINT32) override {
    return XAUDIO2_E_INVALID_CALL;
  }
  // Unlike the mastering voice's SetVolume, this one is neither logged nor open to a configured
  // failure.
  HRESULT SetVolume(float volume, UINT32) override {
    m_Volume = volume;
    return win32::S_OK;
  }
  void GetVolume(float* volume) override {
    if (volume) *volume = m_Volume.load();
  }
  void DestroyVoice() override;

  // Under the render lock: its inputs summed so far run through the chain
  // and the volume into out (frames x outChannels), then are cleared.
  void MixLocked(float* out, uint32_t outChannels) {
    m_Chain.ProcessLocked(m_Input.data(), kQuantumFrames);
    const float volume = m_Volume.load();
    for (uint32_t f = 0; f < kQuantumFrames; ++f) {
      const float* in = m_Input.data() + size_t{f} * m_Channels;
      float* o = out + size_t{f} * outChannels;
      if (m_Channels == 1) {
        // A mono sample goes equally to the first two outputs: 0.5 at volume 0.5 adds 0.25 to left
        // and to right. A mono output gets it once.
        for (uint32_t d = 0; d < outChannels && d < 2; ++d) o[d] += in[0] * volume;
      } else {
        // Channels map index to index without a downmix: of six channels sent into a stereo
        // output, only the first two are heard.
        for (uint32_t c = 0; c < m_Channels && c < outChannels; ++c) o[c] += in[c] * volume;
      }
    }
    // Source voices add to this buffer, so the old sum must go before the next pass or it would
    // sound again.
    std::fill(m_Input.begin(), m_Input.end(), 0.0f);
  }

  Device* m_pDevice;
  uint32_t m_Channels;
  std::atomic<float> m_Volume{1.0f};
  // One quantum of interleaved input, 480 frames times the channel count: 960 floats for a stereo
  // voice.
  std::vector<float> m_Input;
};

// Owns its voices, the SDL output and the processing thread. Passes run in RenderQuantum, called
// by ProcessingLoop on that thread or, in a manual configuration, by Pump on the caller's thread.
// m_RenderMutex guards the voice lists and the mix; callbacks run with it released, so they can
// call back into methods that take it.
class Device final : public IXAudio2, public detail::VoiceHost {
 public:
  explicit Device(const testing::Config& config) : m_Config(config) {}
  // Release has already run Shutdown by then, so StopThread normally finds no thread left to join.
  ~Device() { StopThread(); }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return win32::E_INVALIDARG;
    // Only the device's own interface is answered; asking for IID_IUnknown gives E_NOINTERFACE.
    if (!(iid == IID_IXAudio2)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IXAudio2*>(this);
    return win32::S_OK;
  }
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override;

  HRESULT GetDeviceCount(UINT32* count) override {
    // Counted before the call is logged, so that the log entry carries the number found.
    UINT32 n = 0;
    GetDeviceCountQuiet(&n);
    if (const HRESULT failure = Fails(Call::GetDeviceCount, n, 0)) return failure;
    if (!count) return win32::E_INVALIDARG;
    *count = n;
    return win32::S_OK;
  }

  HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) override {
    if (const HRESULT failure = Fails(Call::GetDeviceDetails, index, 0)) return failure;
    UINT32 count = 0;
    if (!details || FAILED(GetDeviceCountQuiet(&count)) || index >= count) return win32::E_INVALIDARG;
    // Zeroing first leaves both strings terminated, whatever length is written below.
    std::memset(details, 0, sizeof(*details));
    UsingSdl();
    // SDL is asked for a name only when the device count came from SDL as well; with a configured
    // count the index need not match an SDL device.
    const char* name = m_AudioStarted && m_Config.deviceCount < 0 ? SDL_GetAudioDeviceName(static_cast<int>(index), 0)
                                                                  : nullptr;
    if (!name) name = "Default output";
    // Stops at 255 characters so that the last element stays the terminator.
    for (uint32_t i = 0; i < 255 && name[i]; ++i) details->DisplayName[i] = static_cast<unsigned char>(name[i]);
    details->DeviceID[0] = u'0' + static_cast<char16_t>(index % 10);
    details->Role = index == 0 ? GlobalDefaultDevice : NotDefaultDevice;
    // Device 0 answers with the mastering voice's channels once that voice exists; otherwise the
    // default count is given.
    const uint32_t channels = index == 0 && m_pVoice ? m_pVoice->m_Channels : DefaultChannels();
    WAVEFORMATEX& f = details->OutputFormat.Format;
    f.wFormatTag = 0xFFFE;  // extensible
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = kSampleRate;
    f.wBitsPerSample = 32;
    // Four bytes per float sample: 6 channels make a block of 24 bytes, and 48000 * 24 = 1152000
    // bytes a second.
    f.nBlockAlign = static_cast<WORD>(channels * 4);
    f.nAvgBytesPerSec = kSampleRate * f.nBlockAlign;
    // Bytes of the extensible part after Format: 2 for the valid bits, 4 for the channel mask and
    // 16 for the GUID.
    f.cbSize = 22;
    details->OutputFormat.wValidBitsPerSample = 32;
    details->OutputFormat.dwChannelMask = ChannelMask(channels);
    return win32::S_OK;
  }

  HRESULT Initialize(UINT32 flags, UINT32 processor) override {
    if (const HRESULT failure = Fails(Call::Initialize, flags, processor)) return failure;
    // A second Initialize is refused, so there is one thread and one SDL subsystem start per
    // device.
    if (m_Initialized) return XAUDIO2_E_INVALID_CALL;
    m_Initialized = true;
    m_Flags = flags;
    // A failed audio subsystem leaves the device without outputs: the
    // device count answers 0.
    // SDL counts subsystem initialisations: each device ends its own.
    UsingSdl();
    m_AudioStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    // Rendering is enabled here, without waiting for StartEngine. Set before the thread starts, so
    // its first pass already sees it.
    m_EngineRunning = true;
    // The thread may start before an output is open; it then polls until OpenOutput stores an id.
    // A manual device has no thread and advances only through Pump.
    if (!m_Config.manual) m_Thread = std::thread([this] { ProcessingLoop(); });
    return win32::S_OK;
  }

  HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) override {
    if (const HRESULT failure = Fails(Call::RegisterForCallbacks, 0, 0)) return failure;
    if (!callback) return win32::E_INVALIDARG;
    // This mutex is held while engine callbacks run, so a callback must not register or unregister
    // from inside itself: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_CallbackMutex);
    for (uint32_t i = 0; i < m_CallbackCount; ++i)
      if (m_Callbacks[i] == callback) return win32::S_OK;
    if (m_CallbackCount == kMaxCallbacks) return win32::E_OUTOFMEMORY;
    m_Callbacks[m_CallbackCount++] = callback;
    return win32::S_OK;
  }

  void UnregisterForCallbacks(IXAudio2EngineCallback* callback) override {
    Log(Call::UnregisterForCallbacks, 0, 0);
    // Waits for engine callbacks being delivered; once this returns, the removed callback is not
    // called again.
    std::lock_guard<std::mutex> lock(m_CallbackMutex);
    for (uint32_t i = 0; i < m_CallbackCount; ++i) {
      if (m_Callbacks[i] != callback) continue;
      // The last entry fills the gap, so the calling order can change: removing A from A, B, C
      // leaves C, B.
      m_Callbacks[i] = m_Callbacks[--m_CallbackCount];
      return;
    }
  }

  HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 sampleRate, UINT32 flags,
                               UINT32 deviceIndex, const XAUDIO2_EFFECT_CHAIN*) override {
    if (const HRESULT failure = Fails(Call::CreateMasteringVoice, channels, sampleRate)) return failure;
    UINT32 count = 0;
    // One mastering voice at a time: the current one must be destroyed before another can be
    // created.
    if (!voice || flags != 0 || !m_Initialized || m_pVoice) return XAUDIO2_E_INVALID_CALL;
    if (FAILED(GetDeviceCountQuiet(&count)) || deviceIndex >= count) return win32::E_INVALIDARG;
    if (channels > XAUDIO2_MAX_CHANNELS) return win32::E_INVALIDARG;
    MasteringVoice* v =
        new (std::nothrow) MasteringVoice(this, m_RenderMutex, channels == XAUDIO2_DEFAULT_CHANNELS ? DefaultChannels() : channels,
                                          sampleRate == XAUDIO2_DEFAULT_SAMPLERATE ? kSampleRate : sampleRate);
    if (!v) return win32::E_OUTOFMEMORY;
    // The output opens before the voice is published. A pass in between finds m_pVoice null and
    // renders nothing, so a failed open needs no more than the delete. Manual devices open no
    // output.
    if (!m_Config.manual && !OpenOutput(v->m_Channels, v->m_Rate)) {
      delete v;
      return win32::E_FAIL;
    }
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      m_pVoice = v;
    }
    *voice = v;
    return win32::S_OK;
  }

  HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                            float maxFrequencyRatio, IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effects) override {
    // The call is logged before its arguments are checked, so a null format has to be recorded as
    // zeros.
    if (const HRESULT failure = Fails(Call::CreateSourceVoice, format ? format->nChannels : 0u,
                                      format ? format->nSamplesPerSec : 0u))
      return failure;
    if (!voice) return win32::E_INVALIDARG;
    *voice = nullptr;
    if (!m_Initialized) return XAUDIO2_E_INVALID_CALL;
    constexpr UINT32 kKnownFlags = XAUDIO2_VOICE_USEFILTER | XAUDIO2_VOICE_MUSIC;
    // Written as a negated comparison so that a NaN ratio is refused too. An effect chain given at
    // creation is refused as well.
    if (!format || !SourceVoice::FormatSupported(*format) || (flags & ~kKnownFlags) || effects ||
        !(maxFrequencyRatio >= XAUDIO2_MIN_FREQ_RATIO))
      return win32::E_INVALIDARG;
    SourceVoice* v = new (std::nothrow)
        SourceVoice(this, *format, flags, maxFrequencyRatio, callback, m_Config.generalMixOnly);
    if (!v) return win32::E_OUTOFMEMORY;
    {
      // The sends are set and the voice listed under one hold of the lock, so no pass meets the
      // voice before its sends are in place.
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      if (v->SetSendsLocked(sends)) {
        m_Sources.push_back(v);
        *voice = v;
        return win32::S_OK;
      }
    }
    // A refused voice never entered m_Sources, so no pass can know it and it can be freed
    // directly.
    delete v;
    return win32::E_INVALIDARG;
  }

  HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 sampleRate, UINT32 flags, UINT32,
                            const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) override {
    if (const HRESULT failure = Fails(Call::CreateSubmixVoice, channels, sampleRate)) return failure;
    if (!voice) return win32::E_INVALIDARG;
    *voice = nullptr;
    if (!m_Initialized) return XAUDIO2_E_INVALID_CALL;
    // There is no resampling between a submix voice and the mix, hence the single rate accepted.
    if (channels < 1 || channels > XAUDIO2_MAX_CHANNELS || flags != 0 ||
        (sampleRate != XAUDIO2_DEFAULT_SAMPLERATE && sampleRate != kSampleRate))
      return win32::E_INVALIDARG;
    SubmixVoice* v = new (std::nothrow) SubmixVoice(this, m_RenderMutex, channels);
    if (!v) return win32::E_OUTOFMEMORY;
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      // Checked under the lock, since the mastering voice can be destroyed from another thread. A
      // null list, an empty list or one send naming the mastering voice passes.
      bool sendsValid = m_pVoice != nullptr;
      if (sends && (sends->SendCount > 1 || (sends->SendCount && (!sends->pSends || sends->pSends[0].pOutputVoice != m_pVoice))))
        sendsValid = false;
      if (sendsValid) m_Submixes.push_back(v);
      else {
        delete v;
        return win32::E_INVALIDARG;
      }
    }
    // Set after the lock scope above has ended, because the chain takes the render lock itself.
    // The voice is already in the pass by now, but the caller has no pointer to it yet.
    if (effects) {
      const HRESULT result = v->SetEffectChain(effects);
      if (FAILED(result)) {
        // Takes the voice off the list again and frees it; this also leaves a DestroyVoice entry
        // in the log. The caller's pointer stays null.
        v->DestroyVoice();
        return result;
      }
    }
    *voice = v;
    return win32::S_OK;
  }

  // Takes the voice out of the pass; sends that still name it add nothing.
  void ForgetSubmix(SubmixVoice* voice) {
    // The first logged number tells which kind of voice went: 0 mastering, 1 source, 2 submix.
    Log(Call::DestroyVoice, 2, 0);
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      for (size_t i = 0; i < m_Submixes.size(); ++i) {
        if (m_Submixes[i] != voice) continue;
        m_Submixes.erase(m_Submixes.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    // Can be freed at once: passes use submix voices only under the render lock, and it was
    // unlisted under that lock. Source voices need the longer way of ReleaseSource because of
    // their callbacks.
    delete voice;
  }

  uint32_t SubmixCount() {
    std::lock_guard<std::mutex> lock(m_RenderMutex);
    return static_cast<uint32_t>(m_Submixes.size());
  }

  std::mutex& RenderLock() override { return m_RenderMutex; }
  IXAudio2Voice* MasterVoice() override { return m_pVoice; }
  // Answers 0 for a voice that is not one of this device's mastering or submix voices. The pointer
  // is only compared until it is found in the list, so one to a destroyed voice is not read.
  uint32_t VoiceChannelsLocked(const IXAudio2Voice* voice) override {
    if (!voice) return 0;
    if (voice == m_pVoice) return m_pVoice->m_Channels;
    for (SubmixVoice* s : m_Submixes)
      if (s == voice) return s->m_Channels;
    return 0;
  }
  // Where a source voice adds its samples for this send, and in how many channels. Null means
  // there is no such target, and channels is then left as it was.
  float* SendBufferLocked(const IXAudio2Voice* voice, uint32_t* channels) override {
    if (voice && voice == m_pVoice) {
      *channels = m_pVoice->m_Channels;
      // Points at the pass's mix buffer while source voices are processed and is null otherwise.
      return m_pPassOutput;
    }
    for (SubmixVoice* s : m_Submixes) {
      if (s != voice) continue;
      *channels = s->m_Channels;
      return s->m_Input.data();
    }
    return nullptr;
  }

  // The voice leaves the pass at once; it is freed once no pass delivers
  // its callbacks any more. From inside one of its callbacks it is freed
  // when that pass ends.
  void ReleaseSource(SourceVoice* voice) override {
    Log(Call::DestroyVoice, 1, 0);
    // Unlisting comes first, so no later pass can pick the voice up while this thread waits below.
    std::unique_lock<std::mutex> lock(m_RenderMutex);
    for (size_t i = 0; i < m_Sources.size(); ++i) {
      if (m_Sources[i] != voice) continue;
      m_Sources.erase(m_Sources.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    // Called from inside a callback, a wait would never end: the pass finishes only after this
    // callback returns. The voice is parked and RenderQuantum frees it.
    if (m_Dispatching && m_DispatchThread == std::this_thread::get_id()) {
      m_Graveyard.push_back(voice);
      return;
    }
    ++m_WaitingDestroys;
    // The wait lets go of the render lock, which the pass needs in order to clear m_Dispatching.
    // With no delivery under way it returns at once.
    m_DispatchDone.wait(lock, [this] { return !m_Dispatching; });
    --m_WaitingDestroys;
    lock.unlock();
    delete voice;
  }

  uint32_t SourceCount() {
    std::lock_guard<std::mutex> lock(m_RenderMutex);
    return static_cast<uint32_t>(m_Sources.size());
  }
  uint32_t WaitingDestroys() {
    std::lock_guard<std::mutex> lock(m_RenderMutex);
    return m_WaitingDestroys;
  }

  HRESULT StartEngine() override {
    Log(Call::StartEngine, 0, 0);
    // Only sets the flag that RenderQuantum checks; the processing thread itself starts in
    // Initialize.
    m_EngineRunning = true;
    return win32::S_OK;
  }

  void StopEngine() override {
    Log(Call::StopEngine, 0, 0);
    // A pass already past its check still completes. The thread keeps running and goes on polling.
    m_EngineRunning = false;
  }

  void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void*) override {
    Log(Call::SetDebugConfiguration, configuration ? configuration->TraceMask : 0,
        configuration ? configuration->BreakMask : 0);
    std::lock_guard<std::mutex> lock(m_LogMutex);
    m_HasDebugConfiguration = configuration != nullptr;
    if (configuration) m_DebugConfiguration = *configuration;
  }

  // The mastering voice goes away: rendering stops and the output closes.
  void ForgetVoice(MasteringVoice* voice) {
    Log(Call::DestroyVoice, 0, 0);
    {
      // Once the pointer is cleared under the lock, no pass can use the voice, because a pass
      // reads it only while holding that lock.
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      if (m_pVoice == voice) m_pVoice = nullptr;
    }
    // The processing thread holds m_OutputMutex across a whole pass, so this returns only after a
    // pass under way on that thread has ended.
    CloseOutput();
    delete voice;
  }

  void Log(Call call, uint32_t a, uint32_t b) {
    std::lock_guard<std::mutex> lock(m_LogMutex);
    // The count goes on past the array's end, so readers must clamp it before indexing, as
    // CopyCalls and HasCall do.
    if (m_CallCount < kMaxCalls) m_Calls[m_CallCount] = CallRecord{call, a, b};
    ++m_CallCount;
  }

  // Logs the call; the configured failure of that call, or 0.
  HRESULT Fails(Call call, uint32_t a, uint32_t b) {
    Log(call, a, b);
    return m_Config.failures[static_cast<int>(call)];
  }

  uint32_t CopyCalls(CallRecord* out, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(m_LogMutex);
    const uint32_t n = m_CallCount < kMaxCalls ? m_CallCount : kMaxCalls;
    for (uint32_t i = 0; i < n && i < capacity; ++i) out[i] = m_Calls[i];
    // The total made, not the number copied: after 300 calls and with a capacity of 10, 10 records
    // are copied and 300 is returned.
    return m_CallCount;
  }

  bool DebugConfiguration(XAUDIO2_DEBUG_CONFIGURATION* out) {
    std::lock_guard<std::mutex> lock(m_LogMutex);
    if (m_HasDebugConfiguration && out) *out = m_DebugConfiguration;
    return m_HasDebugConfiguration;
  }

  uint32_t VoiceChannels() {
    std::lock_guard<std::mutex> lock(m_RenderMutex);
    return m_pVoice ? m_pVoice->m_Channels : 0;
  }
  uint32_t VoiceRate() {
    std::lock_guard<std::mutex> lock(m_RenderMutex);
    return m_pVoice ? m_pVoice->m_Rate : 0;
  }

  // Runs on whichever thread calls it: the rendering one for a stopped output, the caller's
  // through the testing function.
  void RaiseCriticalError(HRESULT error) {
    std::lock_guard<std::mutex> lock(m_CallbackMutex);
    for (uint32_t i = 0; i < m_CallbackCount; ++i) m_Callbacks[i]->OnCriticalError(error);
  }

  // One processing pass: the watchdog, the engine callbacks around the
  // rendering of one quantum, and the quantum itself: the source voices
  // mixed under the render lock, scaled by the master volume, then their
  // callbacks outside it. False when nothing was rendered.
  bool RenderQuantum(float* out, uint32_t* channels) {
    // The exchange lets exactly one pass report the stop. It comes before the engine check, so a
    // stopped engine still reports a lost output.
    if (m_OutputStopped.load() && !m_StopReported.exchange(true)) RaiseCriticalError(XAUDIO2_E_DEVICE_INVALIDATED);
    if (!m_EngineRunning.load()) return false;
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      // Leaves before the callbacks, so a pass that cannot render raises no pass start without its
      // end.
      if (!m_pVoice || m_StopReported.load()) return false;
    }
    {
      std::lock_guard<std::mutex> callbacks(m_CallbackMutex);
      for (uint32_t i = 0; i < m_CallbackCount; ++i) m_Callbacks[i]->OnProcessingPassStart();
    }
    {
      // The lock was released for the callbacks, so the mastering voice may be gone by now and is
      // read again. The pass then runs with 0 channels, still raises its end callbacks and returns
      // false.
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      *channels = m_pVoice ? m_pVoice->m_Channels : 0;
      const uint32_t rate = m_pVoice ? m_pVoice->m_Rate : kSampleRate;
      // Clears room for 8 channels, 480 * 8 * 4 = 15360 bytes, whatever the voice uses; out must
      // be that large.
      std::memset(out, 0, kQuantumFrames * XAUDIO2_MAX_CHANNELS * sizeof(float));
      m_pPassOutput = out;
      // Source voices go before the submix voices because they fill the submix inputs. Those with
      // pending events are noted here and served once the lock is released.
      for (SourceVoice* v : m_Sources) {
        v->ProcessLocked(kQuantumFrames, rate);
        if (v->HasEvents()) m_Dispatch.push_back(v);
      }
      m_pPassOutput = nullptr;
      // Submix voices feed the mastering voice, whose chain runs on the
      // final mix before its volume.
      for (SubmixVoice* s : m_Submixes) s->MixLocked(out, *channels);
      if (m_pVoice) m_pVoice->m_Chain.ProcessLocked(out, kQuantumFrames);
      const float volume = m_pVoice ? m_pVoice->m_Volume.load() : 0.0f;
      for (uint32_t i = 0; i < kQuantumFrames * *channels; ++i) out[i] *= volume;
      // Set under the same hold of the lock that filled m_Dispatch. Otherwise ReleaseSource could
      // slip in between and free a voice whose callbacks are about to run.
      m_Dispatching = true;
      m_DispatchThread = std::this_thread::get_id();
    }
    // Runs without the render lock, so a callback may submit buffers or destroy voices.
    // ReleaseSource keeps the listed voices alive until m_Dispatching is cleared.
    for (SourceVoice* v : m_Dispatch) v->Dispatch();
    std::vector<SourceVoice*> freed;
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      m_Dispatching = false;
      m_Dispatch.clear();
      // Parked voices are taken over under the lock and deleted after it is released.
      freed.swap(m_Graveyard);
    }
    m_DispatchDone.notify_all();
    for (SourceVoice* v : freed) delete v;
    {
      std::lock_guard<std::mutex> callbacks(m_CallbackMutex);
      for (uint32_t i = 0; i < m_CallbackCount; ++i) m_Callbacks[i]->OnProcessingPassEnd();
    }
    // Counts completed passes, including one whose mastering voice vanished midway; passes that
    // returned early are not counted.
    ++m_Passes;
    return *channels != 0;
  }

  // Renders on the calling thread and stops at the first quantum that yields nothing. The return
  // value counts rendered quanta, even those that no longer fit in the capture.
  uint32_t Pump(uint32_t quanta) {
    uint32_t rendered = 0;
    float quantum[kQuantumFrames * XAUDIO2_MAX_CHANNELS];
    for (uint32_t q = 0; q < quanta; ++q) {
      uint32_t channels = 0;
      if (!RenderQuantum(quantum, &channels)) break;
      ++rendered;
      std::lock_guard<std::mutex> lock(m_CaptureMutex);
      const uint32_t samples = kQuantumFrames * channels;
      if (!m_pCapture) m_pCapture = new (std::nothrow) float[kMaxCaptureQuanta * kQuantumFrames * XAUDIO2_MAX_CHANNELS];
      // A quantum is kept whole or not at all, so the capture never ends in part of one.
      if (m_pCapture && m_CaptureCount + samples <= kMaxCaptureQuanta * kQuantumFrames * XAUDIO2_MAX_CHANNELS) {
        std::memcpy(m_pCapture + m_CaptureCount, quantum, samples * sizeof(float));
        m_CaptureCount += samples;
      }
    }
    return rendered;
  }

  // The count is in floats, not frames. The buffer stays the device's and is freed in Shutdown.
  const float* Capture(uint32_t* count) {
    std::lock_guard<std::mutex> lock(m_CaptureMutex);
    if (count) *count = m_CaptureCount;
    return m_pCapture;
  }

  uint32_t Passes() const { return m_Passes.load(); }
  // Only raises the flag; the report and the end of rendering follow on the next pass or thread
  // round.
  void StopOutput() { m_OutputStopped = true; }

 private:
  HRESULT GetDeviceCountQuiet(UINT32* count) {
    // A configured count of 0 or more replaces SDL's answer; a negative one asks SDL.
    if (m_Config.deviceCount >= 0) {
      *count = static_cast<UINT32>(m_Config.deviceCount);
    } else {
      // A failed audio subsystem counts no device; SDL answers -1 when it
      // cannot list devices but still opens the default one.
      UsingSdl();
      const int reported = m_AudioStarted ? SDL_GetNumAudioDevices(0) : 0;
      *count = reported < 0 ? 1u : static_cast<UINT32>(reported);
    }
    return win32::S_OK;
  }

  // The configured count wins, then SDL's default output if it has 1 to 8 channels, then stereo.
  uint32_t DefaultChannels() const {
    if (m_Config.defaultChannels) return m_Config.defaultChannels;
    UsingSdl();
    SDL_AudioSpec spec;
    if (m_AudioStarted && SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.channels >= 1 &&
        spec.channels <= XAUDIO2_MAX_CHANNELS)
      return spec.channels;
    return 2;
  }

  // Sets the speaker bits of the first channels in mixing order: 2 channels give 0x3, 6 give 0x3F
  // and 8 give 0x63F.
  static DWORD ChannelMask(uint32_t channels) {
    static const DWORD kOrder[XAUDIO2_MAX_CHANNELS] = {SPEAKER_FRONT_LEFT,   SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER,
                                                      SPEAKER_LOW_FREQUENCY, SPEAKER_BACK_LEFT,   SPEAKER_BACK_RIGHT,
                                                      SPEAKER_SIDE_LEFT,     SPEAKER_SIDE_RIGHT};
    DWORD mask = 0;
    for (uint32_t i = 0; i < channels && i < XAUDIO2_MAX_CHANNELS; ++i) mask |= kOrder[i];
    return mask;
  }

  bool OpenOutput(uint32_t channels, uint32_t rate) {
    if (!m_AudioStarted) return false;
    UsingSdl();
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(kQuantumFrames);
    SDL_AudioSpec have;
    // SDL converts when the hardware wants another format.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return false;
    // SDL opens a device paused; from here on it plays what is queued, and silence while the queue
    // is empty.
    SDL_PauseAudioDevice(id, 0);
    // The processing thread reads both under the output lock.
    std::lock_guard<std::mutex> lock(m_OutputMutex);
    // Stereo gives 480 * 2 * 4 = 3840 bytes, so the thread renders while fewer than 7680 are
    // queued.
    m_OutputBytesPerQuantum = kQuantumFrames * channels * sizeof(float);
    m_Output.store(id);
    return true;
  }

  void CloseOutput() {
    // The exchange lets only one caller close the device, and the thread's next round sees 0 and
    // leaves it alone.
    const SDL_AudioDeviceID id = m_Output.exchange(0);
    if (id == 0) return;
    UsingSdl();
    // Waits for the round under way, which may still be using the id it loaded.
    std::lock_guard<std::mutex> lock(m_OutputMutex);
    SDL_CloseAudioDevice(id);
  }

  void ProcessingLoop() {
    UsingSdl();
    float quantum[kQuantumFrames * XAUDIO2_MAX_CHANNELS];
    // Held through the whole loop and let go only inside wait_for, so StopThread can set its flag
    // only while this thread sleeps.
    std::unique_lock<std::mutex> wait(m_ThreadMutex);
    while (!m_StopThread) {
      bool queued = false;
      {
        std::lock_guard<std::mutex> lock(m_OutputMutex);
        const SDL_AudioDeviceID id = m_Output.load();
        if (id != 0) {
          // An open output that reports itself stopped is lost. RenderQuantum reports it, provided
          // the queue is low enough for a pass.
          if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED) m_OutputStopped = true;
          if (SDL_GetQueuedAudioSize(id) < kQueuedQuantaLow * m_OutputBytesPerQuantum) {
            uint32_t channels = 0;
            if (RenderQuantum(quantum, &channels)) {
              SDL_QueueAudio(id, quantum, kQuantumFrames * channels * sizeof(float));
              queued = true;
            }
          }
        } else if (m_OutputStopped.load() && !m_StopReported.exchange(true)) {
          // With no output open RenderQuantum is not reached, so a stop has to be reported here.
          // Both places share m_StopReported, so it happens once.
          RaiseCriticalError(XAUDIO2_E_DEVICE_INVALIDATED);
        }
      }
      // Keep filling while the queue is low; otherwise look again in a few
      // milliseconds (a quantum lasts 10).
      if (!queued) m_ThreadWake.wait_for(wait, std::chrono::milliseconds(3));
    }
  }

  void StopThread() {
    // Nothing to join for a manual device, before Initialize or on a second call.
    if (!m_Thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_ThreadMutex);
      // Set under the mutex so that the wake below cannot fall between the thread's check and its
      // wait.
      m_StopThread = true;
    }
    m_ThreadWake.notify_all();
    // A thread cannot join itself, so the last Release must not come from a callback on the
    // processing thread.
    m_Thread.join();
  }

 public:
  // The thread is joined first; with no pass left to run, the voice lists below can be walked
  // without the render lock. SDL's subsystem ends after the output is closed.
  void Shutdown() {
    StopThread();
    MasteringVoice* voice;
    {
      std::lock_guard<std::mutex> lock(m_RenderMutex);
      voice = m_pVoice;
      m_pVoice = nullptr;
    }
    CloseOutput();
    delete voice;
    // Voices the owner never destroyed go with the device.
    for (SourceVoice* v : m_Sources) delete v;
    m_Sources.clear();
    for (SubmixVoice* v : m_Submixes) delete v;
    m_Submixes.clear();
    UsingSdl();
    if (m_AudioStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_AudioStarted = false;
    delete[] m_pCapture;
    m_pCapture = nullptr;
  }

 private:
  // A copy taken at creation; a later SetConfig does not reach this device.
  const testing::Config m_Config;
  // Starts at 1, the reference CoCreateInstance hands to its caller.
  std::atomic<ULONG> m_References{1};
  bool m_Initialized = false;
  bool m_AudioStarted = false;
  UINT32 m_Flags = 0;
  std::atomic<bool> m_EngineRunning{false};
  std::atomic<bool> m_OutputStopped{false};
  // Not set back once true: after the report this device renders no more.
  std::atomic<bool> m_StopReported{false};
  std::atomic<uint32_t> m_Passes{0};

  // Guards the call log and the recorded debug configuration.
  std::mutex m_LogMutex;
  CallRecord m_Calls[kMaxCalls] = {};
  uint32_t m_CallCount = 0;
  bool m_HasDebugConfiguration = false;
  XAUDIO2_DEBUG_CONFIGURATION m_DebugConfiguration = {};

  std::mutex m_CallbackMutex;
  IXAudio2EngineCallback* m_Callbacks[kMaxCallbacks] = {};
  uint32_t m_CallbackCount = 0;

  // Guards the voice lists, the mix buffers and the dispatch state from m_Dispatching to
  // m_WaitingDestroys.
  std::mutex m_RenderMutex;
  MasteringVoice* m_pVoice = nullptr;
  std::vector<SourceVoice*> m_Sources;
  std::vector<SubmixVoice*> m_Submixes;
  // The mastering voice's buffer of the pass under way, null outside one.
  float* m_pPassOutput = nullptr;
  // The voices whose callbacks the current pass delivers, outside the lock.
  std::vector<SourceVoice*> m_Dispatch;
  // Voices destroyed from inside a callback, waiting for the pass to free them.
  std::vector<SourceVoice*> m_Graveyard;
  bool m_Dispatching = false;
  std::thread::id m_DispatchThread;
  std::condition_variable m_DispatchDone;
  uint32_t m_WaitingDestroys = 0;

  // Taken by the processing thread for each round, pass included, so opening and closing the
  // output wait for it.
  std::mutex m_OutputMutex;
  std::atomic<SDL_AudioDeviceID> m_Output{0};
  uint32_t m_OutputBytesPerQuantum = 0;

  std::mutex m_CaptureMutex;
  float* m_pCapture = nullptr;
  uint32_t m_CaptureCount = 0;

  std::mutex m_ThreadMutex;
  std::condition_variable m_ThreadWake;
  bool m_StopThread = false;
  std::thread m_Thread;
};

// The log holds integers, so the float's bits are recorded: 1.0 appears as 0x3F800000. A
// configured failure leaves the old volume in place.
HRESULT MasteringVoice::SetVolume(float volume, UINT32 operationSet) {
  uint32_t bits;
  std::memcpy(&bits, &volume, sizeof(bits));
  if (const HRESULT failure = m_pDevice->Fails(Call::SetVolume, bits, operationSet)) return failure;
  m_Volume = volume;
  return win32::S_OK;
}

// Defined down here because it needs the complete Device. The voice is deleted inside the call and
// must not be touched afterwards.
void MasteringVoice::DestroyVoice() { m_pDevice->ForgetVoice(this); }

void SubmixVoice::DestroyVoice() { m_pDevice->ForgetSubmix(this); }

void AddDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_DevicesMutex);
  if (g_DeviceCount < kMaxDevices) g_Devices[g_DeviceCount++] = device;
}

void RemoveDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_DevicesMutex);
  for (uint32_t i = 0; i < g_DeviceCount; ++i) {
    if (g_Devices[i] != device) continue;
    // Shifting down, instead of filling the gap with the last entry, keeps creation order for
    // LastDevice.
    for (uint32_t j = i + 1; j < g_DeviceCount; ++j) g_Devices[j - 1] = g_Devices[j];
    --g_DeviceCount;
    return;
  }
}

// The last reference unlists the device first, so the testing functions no longer find it while it
// shuts down. The count is kept in a local because the object is gone by the return.
ULONG Device::Release() {
  const ULONG left = --m_References;
  Log(Call::Release, left, 0);
  if (left == 0) {
    RemoveDevice(this);
    Shutdown();
    delete this;
  }
  return left;
}

// Only live devices are reached through a test's pointer.
Device* Find(IXAudio2* device) {
  std::lock_guard<std::mutex> lock(g_DevicesMutex);
  for (uint32_t i = 0; i < g_DeviceCount; ++i)
    if (g_Devices[i] == device) return g_Devices[i];
  return nullptr;
}

}  // namespace

HRESULT CoCreateInstance(const GUID& clsid, void*, DWORD, const GUID& iid, void** object) {
  if (!object) return win32::E_INVALIDARG;
  *object = nullptr;
  testing::Config config;
  {
    std::unique_lock<std::mutex> lock(g_ConfigMutex);
    // The wait releases the mutex, so SetConfig and ReleaseHeldCreation can run meanwhile. The
    // configuration is copied afterwards and includes such changes.
    if (g_Config.holdCreation) g_CreationGate.wait(lock, [] { return g_CreationReleased; });
    config = g_Config;
  }
  // Comes before the class checks, so a configured failure also hits the reverb and unknown
  // classes. No device exists yet to log it.
  if (const HRESULT failure = config.failures[static_cast<int>(Call::CoCreateInstance)]) return failure;
  if (clsid == CLSID_AudioReverb) {
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = NewReverbEffect();
    return *object ? win32::S_OK : win32::E_OUTOFMEMORY;
  }
  if (!(clsid == CLSID_XAudio2) && !(clsid == CLSID_XAudio2_Debug)) return REGDB_E_CLASSNOTREG;
  if (!(iid == IID_IXAudio2)) return E_NOINTERFACE;
  Device* device = new (std::nothrow) Device(config);
  if (!device) return win32::E_OUTOFMEMORY;
  device->Log(Call::CoCreateInstance, clsid == CLSID_XAudio2_Debug ? 1u : 0u, 0);
  AddDevice(device);
  *object = static_cast<IXAudio2*>(device);
  return win32::S_OK;
}

namespace testing {

void SetConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(g_ConfigMutex);
  g_Config = config;
  // Closes the gate again, so a hold asked for by the new configuration needs its own release.
  g_CreationReleased = false;
}

const Config& CurrentConfig() { return g_Config; }

void ReleaseHeldCreation() {
  {
    std::lock_guard<std::mutex> lock(g_ConfigMutex);
    g_CreationReleased = true;
  }
  g_CreationGate.notify_all();
}

// Adds no reference: the pointer is good only while its owner keeps the device. Null when none is
// live.
IXAudio2* LastDevice() {
  std::lock_guard<std::mutex> lock(g_DevicesMutex);
  return g_DeviceCount ? g_Devices[g_DeviceCount - 1] : nullptr;
}

uint32_t LiveDevices() {
  std::lock_guard<std::mutex> lock(g_DevicesMutex);
  return g_DeviceCount;
}

uint32_t GetCalls(IXAudio2* device, CallRecord* out, uint32_t capacity) {
  Device* d = Find(device);
  return d ? d->CopyCalls(out, capacity) : 0;
}

// Searches the stored records only, so a call first made after the log filled up is not found.
bool HasCall(IXAudio2* device, Call call) {
  CallRecord calls[kMaxCalls];
  const uint32_t n = GetCalls(device, calls, kMaxCalls);
  for (uint32_t i = 0; i < n && i < kMaxCalls; ++i)
    if (calls[i].call == call) return true;
  return false;
}

bool GetDebugConfiguration(IXAudio2* device, XAUDIO2_DEBUG_CONFIGURATION* out) {
  Device* d = Find(device);
  return d && d->DebugConfiguration(out);
}

uint32_t GetMasteringChannels(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->VoiceChannels() : 0;
}

uint32_t GetMasteringRate(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->VoiceRate() : 0;
}

uint32_t Pump(IXAudio2* device, uint32_t quanta) {
  Device* d = Find(device);
  return d ? d->Pump(quanta) : 0;
}

const float* GetCapture(IXAudio2* device, uint32_t* count) {
  // Set first, so an unknown device answers a null pointer with a count of 0.
  if (count) *count = 0;
  Device* d = Find(device);
  return d ? d->Capture(count) : nullptr;
}

uint32_t GetPassCount(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->Passes() : 0;
}

uint32_t LiveSubmixVoices(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->SubmixCount() : 0;
}

uint32_t LiveSourceVoices(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->SourceCount() : 0;
}

// Threads now blocked in ReleaseSource, waiting for a pass to finish its callbacks.
uint32_t WaitingDestroys(IXAudio2* device) {
  Device* d = Find(device);
  return d ? d->WaitingDestroys() : 0;
}

// Only the callbacks are called, on this thread; the device is not marked stopped and goes on
// rendering.
void RaiseCriticalError(IXAudio2* device, HRESULT error) {
  if (Device* d = Find(device)) d->RaiseCriticalError(error);
}

void StopOutputDevice(IXAudio2* device) {
  if (Device* d = Find(device)) d->StopOutput();
}

}  // namespace testing

}  // namespace xaudio2
