#pragma once
// Services of the storage, loading and platform subsystem that the kernel's
// start-up, frame, shutdown and facades call. Each is a component interface
// that its subsystem implements and binds; until then the pointer is null
// and the kernel treats the service as absent.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class ResourceStream;

namespace storage {

// Bound by the application shell from the implementation
// "storage::Services" (kernel/app/services.h).
class ServicesInterface : public com::Component {
 public:
  // loa::Init: key-swap table (100 pairs) and per-thread request rings;
  // false fails engine creation.
  virtual bool InitLoader() = 0;
  // loa::FreeThreadContexts.
  virtual void FreeLoaderThreadContexts() = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace storage

namespace expo {
struct ChunkHeader;
}

namespace data {
struct ChunkHeader;
class ChunkReader;
class ChunkWriter;
}  // namespace data

namespace reflx {

// The element handlers of chunk streams and what they are handed; the
// storage library defines them (storage/reflx/reflection.h).
struct MemberDescriptor;
struct ReadContext;
struct WriteContext;
struct VisitContext;
class ObjectVisitor;
// Reads or writes `count` elements of the member's element type at `cells`.
using ScalarReader = bool (*)(const ReadContext& context, const MemberDescriptor& member, void* cells, uint32_t count);
using ScalarWriter = void (*)(const WriteContext& context, const MemberDescriptor& member, const void* cells,
                              uint32_t count);
// Reads, writes or walks a whole container member at `value`.
using ContainerReader = bool (*)(const ReadContext& context, const MemberDescriptor& member, void* value);
using ContainerWriter = void (*)(const WriteContext& context, const MemberDescriptor& member, const void* value);
using ContainerVisitor = void (*)(const VisitContext& context, const MemberDescriptor& member, void* value);

// "reflx::IdentifiableServices", bound through the class manager by the
// engine boot: the element handler tables of chunk streams, and the
// reading, writing and walking of reflected objects.
class IdentifiableServicesInterface : public com::Component {
 public:
  virtual void RegisterScalarType(uint32_t typeCode, ScalarWriter writer, ScalarReader reader) = 0;
  virtual void RegisterContainerKind(uint32_t kind, ContainerWriter writer, ContainerReader reader,
                                     ContainerVisitor visitor) = 0;
  // Null for a code or kind without a handler.
  virtual ScalarReader GetScalarReader(uint32_t typeCode) = 0;
  virtual ScalarWriter GetScalarWriter(uint32_t typeCode) = 0;
  virtual ContainerReader GetContainerReader(uint32_t kind) = 0;
  virtual ContainerWriter GetContainerWriter(uint32_t kind) = 0;
  virtual ContainerVisitor GetContainerVisitor(uint32_t kind) = 0;
  // Reads the children of an object chunk whose header was read; false
  // when the stream is damaged (nothing is read past a chunk's end).
  virtual bool ReadObject(void* object, data::ChunkReader& reader, const data::ChunkHeader& header, uint32_t mask,
                          data::ChunkWriter* unrecognised) = 0;
  virtual void WriteObject(const void* object, data::ChunkWriter& writer, uint32_t classHash, uint32_t kind,
                           uint32_t mask) = 0;
  virtual void VisitObject(void* object, uint32_t classHash, uint32_t kind, ObjectVisitor* visitor, uint32_t mask) = 0;

  // Reads the object chunk whose header was just read from the stream (it
  // is followed by the chunk's payload) into owner, with the member mask;
  // false when the chunk is damaged or its class unknown to the reader.
  virtual bool ReadReflection(void* owner, ResourceStream* stream, const expo::ChunkHeader& header, uint32_t mask,
                              uint32_t zero) = 0;
};
extern com::InterfacePointer<IdentifiableServicesInterface> g_pIdentifiableServices;

}  // namespace reflx

namespace savegame {

// "savegame::SaveImplementation", bound by the core boot.
class SaveInterface : public com::Component {
 public:
  virtual void SetDefaultStrings(const char* title, const char16_t* wideTitle, const char16_t* slotText,
                                 const char16_t* description, big::Key key, uint32_t zero) = 0;
  // True while save-game work is pending.
  virtual bool IsBusy() = 0;
  // Reads the named save at once into buffer; false when it does not exist,
  // does not fit or cannot be read (the result object's failure flag).
  virtual bool ReadSave(const char* name, std::span<std::byte> buffer) = 0;
  // Writes the named save at once (user 0); false when it cannot be
  // written.
  virtual bool WriteSave(const char* name, std::span<const std::byte> data) = 0;
  // Engine frame: collects the finished save-game task.
  virtual void Update() = 0;
};
extern com::InterfacePointer<SaveInterface> g_pSaveInterface;

}  // namespace savegame

namespace award {

// "award::Manager", bound by the engine boot.
class ManagerInterface : public com::Component {
 public:
  // Once only: queues the award initialisation task on the task scheduler.
  virtual void Start() = 0;
  // The game's language index of the user's locale (33 when it has none).
  virtual int32_t LanguageFromUserLocale() = 0;
  // Engine frame: deletes the finished award tasks.
  virtual void Update() = 0;
};
extern com::InterfacePointer<ManagerInterface> g_pManager;

}  // namespace award

namespace bootEnvironment {

// "bootEnvironment::Implementation", bound by the engine boot.
class Interface : public com::Component {
 public:
  virtual void SetRegion(int32_t code) = 0;
  // The region code held (one never set reads as 1).
  virtual int32_t GetRegion() = 0;
  // The boot mutex and the boot-sequence object ("BootSequence").
  virtual void StartBootSequence() = 0;
  // True when no boot sequence was started or it has finished.
  virtual bool IsBootSequenceDone() = 0;
  // The frame's side: the boot lock, held around the frame's work while the
  // sequence runs, and the sequence's end once it is done.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void EndBootSequence() = 0;
  // The world loader waits for this before it takes a load over; true
  // without a sequence.
  virtual bool AllowsLoading() = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace bootEnvironment

namespace io {

// A touch contact, x and y as fractions of the touch surface.
struct TouchContact {
  float x;
  float y;
};

// "io::Implementation", bound by the core boot.
class Interface : public com::Component {
 public:
  // The text-input step, once per engine frame.
  virtual void UpdateTextInput() = 0;
  // Joystick parameters and gyro, by pad index; the getters are true on
  // success.
  virtual bool GetJoystickInt(int32_t pad, int32_t parameter, int32_t* value) = 0;
  virtual bool GetJoystickFloat(int32_t pad, int32_t parameter, float* value) = 0;
  virtual bool GetJoystickFloat2(int32_t pad, int32_t parameter, float* x, float* y) = 0;
  virtual bool GetJoystickFloat3(int32_t pad, int32_t parameter, float* x, float* y, float* z) = 0;
  virtual bool SetJoystickInt(int32_t pad, int32_t parameter, int32_t value) = 0;
  virtual bool SetJoystickFloat(int32_t pad, int32_t parameter, float value) = 0;
  virtual bool SetJoystickFloat2(int32_t pad, int32_t parameter, float x, float y) = 0;
  virtual bool SetJoystickFloat3(int32_t pad, int32_t parameter, float x, float y, float z) = 0;
  virtual void SetGyroAngles(int32_t pad, float x, float y, float z) = 0;
  virtual void SetGyroBase(int32_t pad) = 0;
  // Input devices that can carry sound (pads with a speaker, headsets):
  // their count, the state of device d (0 stereo output, 1 mono output,
  // other values none) and a float property of it; the property getter is
  // true when the device answers.
  virtual uint32_t GetDeviceCount() = 0;
  virtual int32_t GetDeviceState(uint32_t device) = 0;
  virtual bool GetDeviceProperty(uint32_t device, uint32_t property, float* value) = 0;
  // The indices of the two touch contact sets (-1: the platform has no
  // such set), and up to maximum contacts of a set; the count read.
  virtual int32_t GetPrimaryTouchSet() = 0;
  virtual int32_t GetSecondaryTouchSet() = 0;
  virtual uint32_t ReadTouchContacts(int32_t set, TouchContact* out, uint32_t maximum) = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace io

namespace error {

class Handler;

// One user-visible error, queued on the error component and shown highest
// priority first.
struct Record {
  using ResultCallback = void (*)(int32_t choice, void* userData);
  using CanShowPredicate = bool (*)(void* userData);
  using Callback = void (*)();

  int32_t m_FirstWord = 0;
  int32_t m_SecondWord = 1;
  int32_t m_Code = 0;  // copied into the priority when pushed
  char16_t m_Texts[3][1024] = {};
  int32_t m_Kind = 2;
  int32_t m_Reserved = 0;
  uint32_t m_Priority = 0;  // compared unsigned: higher shows first
  void* m_pUserData = nullptr;
  ResultCallback m_pOnResult = nullptr;
  CanShowPredicate m_pCanShow = nullptr;  // null counts as true
  Callback m_pOnShow = nullptr;
  Callback m_pOnHide = nullptr;

  // Fills the defaults, the two display callbacks from the bound error
  // component (null without one).
  void Init();
};

// "error::Implementation", bound by the core boot.
class Interface : public com::Component {
 public:
  virtual void Init() = 0;
  // Advances the display sequence, once per frame.
  virtual void Update() = 0;
  virtual void BeginUpdate() = 0;
  // Requeues the record being shown and returns to idle.
  virtual void Interrupt() = 0;
  // Queues a copy of the record with its code as priority; true.
  virtual bool Push(const Record& record) = 0;
  virtual bool Show(const Record& record) = 0;
  virtual void Draw(uint32_t word) = 0;
  virtual void Hide() = 0;
  // The shown record's code, -1 while idle.
  virtual int32_t GetCurrentCode() = 0;
  virtual int32_t GetChoice() = 0;
  // Whether the error display holds the input of that device (1 game pad,
  // 0 keyboard); the input layer skips its input while it does.
  virtual bool IsCapturingInput(int32_t device) = 0;
  virtual void SetDefaultOnShow(Record::Callback callback) = 0;
  virtual void SetDefaultOnHide(Record::Callback callback) = 0;
  virtual Record::Callback GetDefaultOnShow() = 0;
  virtual Record::Callback GetDefaultOnHide() = 0;
  // Per-thread error handlers: false when already bound (push) or not bound
  // (pop).
  virtual bool PushHandler(Handler* handler) = 0;
  virtual bool PopHandler(Handler* handler) = 0;
  // Calls the calling thread's handlers until one resolves the error
  // (result 2, returned); kHandlerUnresolved when none does.
  virtual int32_t RaiseOnThread(uint32_t a, uint32_t b) = 0;
  virtual void StopRaising() = 0;
  virtual int32_t PollChoice() = 0;
  // Requeues the shown record when a queued one outranks it; true then.
  virtual bool HasHigherPriority() = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

inline constexpr int32_t kHandlerResolved = 2;
inline constexpr int32_t kHandlerUnresolved = -1;

// Base of the handlers a thread pushes while it runs work that may fail.
class Handler {
 public:
  Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  // Unbinds the handler from the bound error component.
  virtual ~Handler();
  // 2 resolves the error, 1 keeps the handler polled, 0 stops polling it.
  virtual int32_t Handle(uint32_t a, uint32_t b) = 0;

  int32_t m_ThreadId = -1;  // -1: not bound to a thread
};

}  // namespace error

