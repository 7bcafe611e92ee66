#pragma once
// Services of the storage, loading and platform subsystem that the kernel's
// start-up, frame, shutdown and facades call. Each is a component interface
// that its subsystem implements and binds; until then the pointer is null
// and the kernel treats the service as absent.
#include <cstdint>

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
  // DynamicLibraryService::Create and ::Destroy.
  virtual void CreateDynamicLibraryService() = 0;
  virtual void DestroyDynamicLibraryService() = 0;
  // data::ChunkStream::ReadReflection (owner, chunk stream, chunk header,
  // mode 255, 0).
  virtual bool ReadReflection(void* owner, ResourceStream* chunks, const void* chunkHeader, uint32_t mode,
                              uint32_t zero) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace storage

namespace savegame {

// "savegame::SaveImplementation", bound by the core boot.
class SaveInterface : public com::Component {
 public:
  virtual void SetDefaultStrings(const char* title, const char16_t* wideTitle, const char16_t* slotText,
                                 const char16_t* description, big::Key key, uint32_t zero) = 0;
  // True while save-game work is pending.
  virtual bool IsBusy() = 0;
  // Reads the named save at once; false when it does not exist or cannot
  // be read (the result object's failure flag).
  virtual bool ReadSave(const char* name, void* buffer, uint32_t size) = 0;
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
};
extern com::InterfacePointer<ManagerInterface> g_pManager;

}  // namespace award

namespace bootEnvironment {

// "bootEnvironment::Implementation", bound by the engine boot.
class Interface : public com::Component {
 public:
  virtual void SetRegion(int32_t code) = 0;
  // The boot mutex and the boot-sequence object ("BootSequence").
  virtual void StartBootSequence() = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace bootEnvironment

namespace io {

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
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace io

namespace error {

// "error::Implementation", bound by the core boot.
class Interface : public com::Component {
 public:
  // Whether an error display holds the input of that kind.
  virtual bool HoldsInput(int32_t kind) = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace error
