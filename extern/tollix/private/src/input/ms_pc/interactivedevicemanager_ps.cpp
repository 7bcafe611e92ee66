// The Windows part of the interactive device manager.
#include "tollix/input/interactivedevicemanager_ps.h"

#include <new>

#include "input/wmi.h"
#include "input/xinput.h"
#include "tollix/core/assert.h"
#include "tollix/core/dynamiclibrary.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/str.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace Tollix {

// --- the pad library of vendor 0x054C's controllers ------------------------------

class PadLibrary : public DynamicLibrary {
 public:
  // Tries the bare file name first and the path built from the environment only when that does not
  // load. m_Ok becomes 1 only if the start-up function was found and returned 0; Vibrate does
  // nothing without it.
  PadLibrary() {
    Load("libpad.dll");
    if (!IsLoaded()) {
      char path[InteractiveDeviceManagerPlatform::kPadLibraryPathSize];
      if (InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(path)) Load(path);
    }
    m_Init = reinterpret_cast<InitFn>(GetProcAddress("cellPadInit"));
    m_End = reinterpret_cast<EndFn>(GetProcAddress("cellPadEnd"));
    m_SetActDirect = reinterpret_cast<SetActDirectFn>(GetProcAddress("cellPadSetActDirect"));
    // Asks for a single pad, which is why the motor calls in this class address port 0.
    m_Ok = m_Init != nullptr && m_Init(1) == 0 ? 1 : 0;
  }
  // The order matters: the motors are switched off while the library still runs, then it is shut
  // down, and only then unloaded, since the function pointers lead into its code.
  ~PadLibrary() override {
    if (m_Ok && m_SetActDirect) {
      const Motors off{0, 0};
      m_SetActDirect(0, &off);
    }
    if (m_End) m_End();
    Unload();
  }

  // The vibration listener of the vendor's pads.
  bool Vibrate(uint8_t smallMotor, uint8_t largeMotor) {
    if (!m_Ok || m_SetActDirect == nullptr) return false;
    const Motors motors{smallMotor, largeMotor};
    return m_SetActDirect(0, &motors) == 0;
  }

 private:
  struct Motors {
    uint8_t smallMotor;
    uint8_t largeMotor;
  };
  using InitFn = int32_t (*)(uint32_t maxPads);
  using EndFn = int32_t (*)();
  using SetActDirectFn = int32_t (*)(uint32_t port, const Motors* motors);

  uint8_t m_Ok = 0;
  InitFn m_Init = nullptr;
  EndFn m_End = nullptr;
  SetActDirectFn m_SetActDirect = nullptr;
};

// --- the device-change thread ----------------------------------------------------

namespace {

// The thread object of the window being served, remembered at WM_NCCREATE.
std::atomic<DeviceChangeThread*> g_DeviceChangeThread{nullptr};

}  // namespace

DeviceChangeThread::DeviceChangeThread() { SetName("DeviceChangeThread"); }

// Runs on the device-change thread, which created the window and pumps its messages. It only
// leaves a flag and a count behind; the probing of pads happens later in the manager's Update.
win32::LRESULT DeviceChangeThread::WindowProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam,
                                              win32::LPARAM lParam) {
  switch (message) {
    case win32::WM_NCCREATE:
      // CreateWindowExA sends this message before it returns and passes on the pointer given as
      // its last argument, here the thread object. Returning TRUE lets the creation continue.
      g_DeviceChangeThread =
          static_cast<DeviceChangeThread*>(reinterpret_cast<win32::CREATESTRUCTA*>(lParam)->lpCreateParams);
      return win32::TRUE;
    case win32::WM_DEVICECHANGE:
      if (wParam == win32::DBT_DEVNODES_CHANGED) {
        if (DeviceChangeThread* thread = g_DeviceChangeThread.load()) {
          thread->m_DeviceChange = 1;
          thread->m_DeviceChangeCount.fetch_add(1);
        }
      }
      break;
    case win32::WM_DESTROY:
      g_DeviceChangeThread = nullptr;
      break;
    default:
      break;
  }
  return win32::DefWindowProcA(window, message, wParam, lParam);
}

void DeviceChangeThread::Run() {
  win32::MSG msg;
  // The queue exists before the first check of the stop flag, so a stop
  // request posted from then on always wakes the loop.
  win32::PeekMessageA(&msg, nullptr, 0, 0, win32::PM_NOREMOVE);
  const win32::HINSTANCE instance = win32::GetModuleHandleA(nullptr);
  win32::WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "HiddenClass";
  win32::RegisterClassA(&windowClass);  // fails harmlessly when an earlier run registered it
  // An invisible window without a parent, not a message-only one: WM_DEVICECHANGE is broadcast to
  // top-level windows, and message-only windows do not receive broadcasts.
  win32::HWND window =
      win32::CreateWindowExA(0, "HiddenClass", "HiddenWindow", 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  m_hWndDeviceChange = window;
  TOLLIX_ASSERT_TEXT(window != nullptr, "m_hWndDeviceChange", "");
  // A device plugged in while the thread was starting sent its notice to
  // nobody: the next update looks once more.
  if (window) m_DeviceChange = 1;
  // GetMessageA blocks until something arrives. The WM_USER message from RequestStop has no
  // window, so dispatching it does nothing; it only brings the loop back to this test.
  while (m_Stop.load() == 0) {
    if (win32::GetMessageA(&msg, nullptr, 0, 0) < 0) break;
    win32::TranslateMessage(&msg);
    win32::DispatchMessageA(&msg);
  }
  if (window) {
    // The handle is withdrawn before the window goes. DestroyWindow then calls WindowProc with
    // WM_DESTROY, which clears g_DeviceChangeThread.
    m_hWndDeviceChange = nullptr;
    win32::DestroyWindow(window);
  }
}

void DeviceChangeThread::RequestStop() {
  // The flag has to be set before the message is posted; otherwise the thread could wake, still
  // see 0 and block again.
  m_Stop = 1;
  win32::PostThreadMessageA(GetThreadId(), win32::WM_USER, 0, 0);
}

// --- WMI -------------------------------------------------------------------------

namespace {

// Returns the first place where part occurs in text, matching case exactly, or null. An empty text
// gives null whatever part is.
const input::OLECHAR* FindText(const input::OLECHAR* text, const input::OLECHAR* part) {
  for (; *text; ++text) {
    const input::OLECHAR* a = text;
    const input::OLECHAR* b = part;
    while (*a && *b && *a == *b) ++a, ++b;
    if (*b == 0) return text;
  }
  return nullptr;
}

// Up to four hexadecimal digits after the prefix ("VEZ_%4X"); 0 when absent.
uint16_t HexAfter(const input::OLECHAR* text, const input::OLECHAR* prefix, uint32_t prefixLength) {
  const input::OLECHAR* p = FindText(text, prefix);
  if (p == nullptr) return 0;
  p += prefixLength;
  uint32_t value = 0;
  // Stops at the end of the text or at the first character that is not a hexadecimal digit: "28E&"
  // runs through 2 and 40 to 654 (0x28E).
  for (int i = 0; i < 4 && p[i]; ++i) {
    const input::OLECHAR c = p[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      break;
    value = value * 16 + digit;
  }
  return static_cast<uint16_t>(value);
}

// Accepts null and resets the pointer, so the cleanup can run over interfaces that were never
// obtained.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// Walks the plug-and-play entities in WMI and looks for one whose device ID contains "IG_", the
// mark of an XInput device, and whose vendor and product match productWord. Any failing step
// leaves through the do/while block to the common cleanup and returns false, so the caller then
// treats the device as a DirectInput pad.
bool InteractiveDeviceManagerPlatform::IsXInputDevice(uint32_t productWord) {
  constexpr uint32_t kBatch = 20;
  constexpr input::LONG kTimeoutMs = 10000;
  bool found = false;
  const input::HRESULT comInit = input::CoInitialize(nullptr);
  input::IWbemLocator* locator = nullptr;
  input::IWbemServices* services = nullptr;
  input::IEnumWbemClassObject* objects = nullptr;
  input::BSTR nameSpace = input::SysAllocString(u"\\\\.\\root\\cimv2");
  input::BSTR className = input::SysAllocString(u"Win32_PNPEntity");
  input::BSTR deviceId = input::SysAllocString(u"DeviceID");
  do {
    if (!nameSpace || !className || !deviceId) break;
    void* out = nullptr;
    if (input::FAILED(input::CoCreateInstance(input::CLSID_WbemLocator, nullptr, input::CLSCTX_INPROC_SERVER,
                                              input::IID_IWbemLocator, &out)) ||
        out == nullptr)
      break;
    locator = static_cast<input::IWbemLocator*>(out);
    if (input::FAILED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) ||
        services == nullptr)
      break;
    // Makes calls through this proxy carry the caller's identity, which WMI needs for its access
    // checks.
    if (input::FAILED(input::CoSetProxyBlanket(services, input::RPC_C_AUTHN_WINNT, input::RPC_C_AUTHZ_NONE, nullptr,
                                               input::RPC_C_AUTHN_LEVEL_CALL, input::RPC_C_IMP_LEVEL_IMPERSONATE,
                                               nullptr, input::EOAC_NONE)))
      break;
    if (input::FAILED(services->CreateInstanceEnum(className, 0, nullptr, &objects)) || objects == nullptr) break;
    while (!found) {
      input::IWbemClassObject* batch[kBatch] = {};
      input::ULONG returned = 0;
      const input::HRESULT hr = objects->Next(kTimeoutMs, kBatch, batch, &returned);
      // Goes on through the whole batch even after a match, because each returned object holds a
      // reference that must be released.
      for (input::ULONG i = 0; i < returned && i < kBatch; ++i) {
        input::VARIANT value;
        input::VariantInit(&value);
        if (!found && input::SUCCEEDED(batch[i]->Get(deviceId, 0, &value, nullptr, nullptr)) &&
            value.vt == input::VT_BSTR && value.bstrVal != nullptr && FindText(value.bstrVal, u"IG_") != nullptr) {
          const uint32_t vendor = HexAfter(value.bstrVal, u"VEZ_", 4);
          const uint32_t product = HexAfter(value.bstrVal, u"PID_", 4);
          // The product sits in the high word and the vendor in the low one: vendor 0x1234 with
          // product 0x5678 compares as 0x56781234.
          found = ((product << 16) | vendor) == productWord;
        }
        input::VariantClear(&value);
        batch[i]->Release();
      }
      // A short batch means the enumeration is finished or the wait timed out; both end the search
      // with what has been found so far.
      if (input::FAILED(hr) || returned < kBatch) break;
    }
  } while (false);
  // The interfaces have to be released before CoUninitialize closes COM on this thread.
  ReleaseInterface(objects);
  ReleaseInterface(services);
  ReleaseInterface(locator);
  input::SysFreeString(nameSpace);
  input::SysFreeString(className);
  input::SysFreeString(deviceId);
  // Only a successful CoInitialize may be balanced. It fails, for instance, when the thread
  // already uses another threading model, and that earlier initialisation must stay untouched.
  if (input::SUCCEEDED(comInit)) input::CoUninitialize();
  return found;
}

bool InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(char (&buffer)[kPadLibraryPathSize]) {
  buffer[0] = 0;
  const win32::DWORD length = win32::GetEnvironmentVariableA("SCE_PS3_ROOT", buffer, kPadLibraryPathSize);
  // On success the call returns the length without the terminator, always below the buffer size.
  // For a value that does not fit it returns the size needed, hence the second test.
  if (length == 0 || length >= kPadLibraryPathSize) {
    buffer[0] = 0;  // absent, or too long to hold (nothing was written)
    return false;
  }
  Str::Concat(buffer, "/host-win32/bin/libpad.dll", kPadLibraryPathSize);
  return true;
}

// --- the platform part -------------------------------------------------------------

InteractiveDeviceManagerPlatform::InteractiveDeviceManagerPlatform(InteractiveDeviceManager* manager,
                                                                   MemInterface* allocator)
    : m_Manager(manager), m_DirectInputPads(allocator), m_Instances(allocator), m_Allocator(allocator) {
  // Once started, the thread has registered itself (and told the thread
  // registry's listeners) before the library's start-up goes on.
  if (m_Thread.Start()) m_Thread.WaitStarted(win32::INFINITE);
  TOLLIX_GOBJ(ControllerSchemeRepository)
      .SetUnknownControllerListener(
          ControllerSchemeRepository::UnknownControllerListener::FromMethod<
              InteractiveDeviceManager, &InteractiveDeviceManager::ReportUnknownController>(manager));
}

// The pad library goes first, which also stops the motors, and the listener bound to it is cleared
// next. Pads go before m_DirectInput, whose devices they hold. The thread must have ended before
// the members are destroyed, because it runs on m_Thread.
InteractiveDeviceManagerPlatform::~InteractiveDeviceManagerPlatform() {
  if (m_PadLibrary) MemDelete(m_PadLibrary, m_Allocator);
  m_PadLibrary = nullptr;
  m_VibrationListener.Clear();
  for (GamePadWin* pad : m_DirectInputPads) DeletePad(pad);
  m_DirectInputPads.Clear();
  for (GamePadXInput*& pad : m_XInputPads) {
    DeletePad(pad);
    pad = nullptr;
  }
  m_Thread.RequestStop();
  m_Thread.Wait(win32::INFINITE);
  if (m_DirectInput) m_DirectInput->Release();
  m_DirectInput = nullptr;
  TOLLIX_GOBJ(ControllerSchemeRepository).SetUnknownControllerListener({});
}

// Must succeed before ScanDirectInput can do anything. On failure neither the built-in schemes nor
// the keyboard and mouse are set up.
bool InteractiveDeviceManagerPlatform::StartDirectInput() {
  // Done before anything can fail, since XInput pads do not depend on DirectInput.
  GamePadXInput::BuildCapabilities();
  void* out = nullptr;
  if (input::FAILED(input::DirectInput8Create(win32::GetModuleHandleA(nullptr), input::DIRECTINPUT_VERSION,
                                              input::IID_IDirectInput8A, &out, nullptr)) ||
      out == nullptr) {
    m_DirectInput = nullptr;
    return false;
  }
  m_DirectInput = static_cast<input::IDirectInput8A*>(out);
  TOLLIX_GOBJ(ControllerSchemeRepository).CreateBuiltInSchemes();
  m_Manager->RegisterDevice(&m_Keyboard);
  m_Manager->RegisterDevice(&m_Mouse);
  return true;
}

// Builds the pad in a 16-byte aligned block from m_Allocator and returns null when memory runs
// out. DeletePad gives the block back to the same allocator.
template <class T, class... Args>
T* InteractiveDeviceManagerPlatform::NewPad(Args&&... args) {
  void* block = MemAlloc(MEM_OBJECT_ALLOC, sizeof(T), 16, m_Allocator);
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void InteractiveDeviceManagerPlatform::DeletePad(T* pad) {
  MemDelete(pad, m_Allocator);
}

// Both steps run only on demand: the DirectInput scan after a request, the XInput check after the
// thread has reported a device change.
void InteractiveDeviceManagerPlatform::Update() {
  if (m_ScanRequested) ScanDirectInput();
  if (m_Thread.TakeDeviceChangeFlag()) CheckXInput();
}

// Probes the four XInput user slots. A pad stays in its slot after being unplugged and notices the
// reconnection in its own Poll, so only empty slots are tried and no slot is registered twice.
void InteractiveDeviceManagerPlatform::CheckXInput() {
  for (uint8_t i = 0; i < 4; ++i) {
    if (m_XInputPads[i] != nullptr) continue;
    input::XINPUT_STATE state;
    if (input::XInputGetState(i, &state) != 0) continue;
    GamePadXInput* pad = NewPad<GamePadXInput>(i);
    if (pad == nullptr) continue;
    m_XInputPads[i] = pad;
    m_Manager->RegisterDevice(pad);
  }
}

// Only collects the descriptions; the slow WMI lookup and the creation of devices wait until
// EnumDevices has returned.
input::BOOL InteractiveDeviceManagerPlatform::OnDeviceInstance(const input::DIDEVICEINSTANCEA* instance, void* ref) {
  static_cast<InteractiveDeviceManagerPlatform*>(ref)->m_Instances.PushBack(*instance);
  return input::DIENUM_CONTINUE;
}

void InteractiveDeviceManagerPlatform::ScanDirectInput() {
  // Returns before the request is cleared, so a scan asked for before DirectInput is up stays
  // pending.
  if (m_DirectInput == nullptr) return;
  m_ScanRequested = 0;
  m_Instances.Clear();
  m_DirectInput->EnumDevices(input::DI8DEVCLASS_GAMECTRL, &OnDeviceInstance, this, input::DIEDFL_ATTACHEDONLY);
  ControllerSchemeRepository& repository = TOLLIX_GOBJ(ControllerSchemeRepository);
  for (uint32_t i = 0; i < m_Instances.Size(); ++i) {
    const input::DIDEVICEINSTANCEA instance = m_Instances[i];
    if (IsXInputDevice(instance.guidProduct.Data1)) continue;  // XInput serves it
    input::IDirectInputDevice8A* device = nullptr;
    if (input::FAILED(m_DirectInput->CreateDevice(instance.guidInstance, &device, nullptr)) || device == nullptr)
      continue;
    // The data starts at 0, so if the query fails both IDs are 0. Otherwise the vendor is in the
    // low word and the product in the high word.
    input::DIPROPDWORD vidpid{{sizeof(input::DIPROPDWORD), sizeof(input::DIPROPHEADER), 0, input::DIPH_DEVICE}, 0};
    device->GetProperty(input::DIPROP_VIDPID, &vidpid.diph);
    const uint16_t vendor = static_cast<uint16_t>(vidpid.dwData & 0xFFFF);
    const uint16_t product = static_cast<uint16_t>(vidpid.dwData >> 16);
    ControllerScheme* scheme = repository.FindScheme(vendor, product);
    GamePadWin* pad = NewPad<GamePadWin>(instance.guidInstance, device, scheme);
    // No pad exists to own the device, so it is released here. Once a pad is constructed, its
    // destructor does this.
    if (pad == nullptr) {
      device->Release();
      continue;
    }
    pad->SetVendorProductID(vendor, product);
    // The library is loaded when the first pad of this vendor turns up, and later ones reuse it.
    // If it cannot be allocated, m_VibrationListener is left as it was, and the next such pad
    // tries again.
    if (vendor == kPadLibraryVendor) {
      if (m_PadLibrary == nullptr) {
        m_PadLibrary = MemNew<PadLibrary>(m_Allocator);
        if (m_PadLibrary)
          m_VibrationListener =
              GamePadWin::VibrationListener::FromMethod<PadLibrary, &PadLibrary::Vibrate>(m_PadLibrary);
      }
      pad->SetVibrationListener(m_VibrationListener);
    }
    // The list is what the destructor deletes pads from, so a pad that cannot be added is deleted
    // at once and never announced to the manager.
    if (!m_DirectInputPads.PushBack(pad)) {
      DeletePad(pad);
      continue;
    }
    m_Manager->OnDeviceConnected(pad);
  }
}

}  // namespace Tollix
