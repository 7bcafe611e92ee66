/*
 * Puts in-process doubles behind the services the shell binds and steers them through one shared
 * Script. A test resets that Script, sets the answers it wants and runs the shell; the doubles
 * then read their answers from it and append what happened to its logs. Service calls go to one
 * log and destructions to another, so the two orders can be checked separately. The descriptors
 * and registrations at the end make the classes available under the component names they carry.
 */
#include "appdoubles.h"

#include "../servicestubs.h"

#include "kernel/app/quitflag.h"
#include "kernel/input/engineinput.h"
#include "kernel/time/timer.h"

namespace apptest {

// Built on the first call, so it is ready whenever a double first needs it. The reference is to
// the one shared object, so an answer changed by a test is seen by the next double that reads it.
Script& Doubles() {
  static Script script;
  return script;
}

// Assigns over the same object, so references obtained earlier stay valid. Answers return to their
// defaults, counters to 0, and both logs are emptied; without this, entries from an earlier run
// would stand ahead of the new ones.
void ResetDoubles() { Doubles() = Script(); }

namespace {

// The log stores std::string, so the text is copied here and a caller may pass a pointer into a
// temporary.
void Call(const char* what) { Doubles().calls.push_back(what); }

class SoundDouble final : public ksvc::SoundStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  ~SoundDouble() override { Doubles().deletions.push_back("sound::Services"); }
  void Create(uint32_t argument, trace::ChannelLog*) override {
    // The argument is folded into the logged text: 6 gives "sound.Create(6)" and any other value
    // "sound.Create(?)", so a test comparing the log checks the argument too.
    Call(argument == 6 ? "sound.Create(6)" : "sound.Create(?)");
    // The answer is taken once, here. Changing soundStarts after Create does not alter what
    // IsStarted returns.
    m_Started = Doubles().soundStarts;
  }
  bool Exists() override { return true; }
  bool IsStarted() override { return m_Started; }
  // Copies at most size - 1 characters and returns the length without the terminator: "abcdef"
  // with size 4 writes "abc" plus a zero and returns 3. With an empty text or size 0 it returns 0
  // and leaves the buffer untouched.
  uint32_t GetErrorText(char* buffer, uint32_t size) override {
    const std::string& text = Doubles().soundError;
    if (text.empty() || size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
  }
  void Shutdown() override { Call("sound.Shutdown"); }
  void ReadSettings() override { Call("sound.ReadSettings"); }
  void ApplySettings() override { Call("sound.ApplySettings"); }

 private:
  bool m_Started = false;
};

class StorageDouble final : public ksvc::StorageStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  // The call is logged before the answer is given, so a refused start still shows up in the log.
  bool InitLoader() override {
    Call("loader.Init");
    return Doubles().loaderStarts;
  }
  void FreeLoaderThreadContexts() override { Call("loader.FreeThreadContexts"); }
};

class ScriptDouble final : public ksvc::ScriptStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool CreateManager() override {
    Call("script.CreateManager");
    return true;
  }
  void ScanLibraries() override { Call("script.Scan"); }
  void LoadLibraries(uint32_t context) override { Call(context == 0 ? "script.Load(0)" : "script.Load(?)"); }
  // Unloading is expected with context 2, whereas loading is expected with 0; any other value is
  // logged as "(?)".
  void UnloadLibraries(uint32_t context) override { Call(context == 2 ? "script.Unload(2)" : "script.Unload(?)"); }
  void DeleteManager() override { Call("script.DeleteManager"); }
  void LoadNativeLibrary() override { Call("script.LoadNative"); }
  bool RegisterValueTypes() override { return true; }
  bool IsUniverseValid(big::Key) override { return Doubles().universeValid; }
};

class RendererDouble final : public ksvc::RendererStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void Startup() override { Call("renderer.Startup"); }
  void Shutdown() override { Call("renderer.Shutdown"); }
  bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) override {
    // All three arguments must fit for the exact text: a window that is not null, then 0, then 1.
    // One wrong argument gives "renderer.Init(?)".
    Call(window && zero == 0 && ownThread == 1 ? "renderer.Init(window,0,1)" : "renderer.Init(?)");
    return Doubles().rendererStarts;
  }
};

// The engine frame as the world runs it: frame timing, then the input step.
class WorldDouble final : public ksvc::WorldStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void UpdateFrame() override {
    ++Doubles().frames;
    // Sampled before the input step, so a quit request raised during FrameStep appears in the
    // entry of the next frame. There is one entry per frame, in step with the frames counter.
    Doubles().quittingFrames.push_back(APP_IsQuitRequested());
    TIM_UpdateFrameTime();
    EngineInput::FrameStep();
  }
  void Stop() override { Call("world.Stop"); }
  void StopLoadingThread() override { Call("world.StopLoadingThread"); }
  void ReadProjectId() override { Call("world.ReadProjectId"); }
  // Starts the engine input that UpdateFrame steps, so the window has to be attached before the
  // first frame.
  void AttachWindow(win32::HWND) override {
    Call("world.AttachWindow");
    EngineInput::Start();
  }
  uint32_t LoadGroup(big::Key, bool, big::Key) override {
    Call("world.LoadGroup");
    return 1;
  }
  void PlatformTeardown() override { Call("world.PlatformTeardown"); }
  void SetPlatformKind(uint32_t kind) override { Call(kind == 5 ? "world.SetPlatformKind(5)" : "world.SetPlatformKind(?)"); }
  // Indices 0 to 3 give views stored inside this double, so the pointers last only as long as it
  // does; 4 and above give null.
  world::View* GetView(uint32_t index) override { return index < 4 ? &m_Views[index] : nullptr; }
  void ResetView(world::View* view) override {
    if (view) *view = world::View{};
  }
  void Start() override { Call("world.Start"); }
  bool CreateObjectPool(uint32_t) override { return true; }
  bool CreateEnvironmentSettings() override { return true; }
  bool Create() override {
    Call("world.Create");
    return true;
  }

  world::View m_Views[4] = {};
};

class BigDouble final : public big::Interface {
 public:
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<big::Interface>(this, id); }
  bool Open(const char* name) override {
    // The name becomes part of the entry: opening "data" logs "big.Open(data)". It must not be
    // null, since it is appended to a std::string.
    Call((std::string("big.Open(") + name + ")").c_str());
    return Doubles().bigOpens;
  }
  void Close() override { Call("big.Close"); }
  void GetName(char* b, uint32_t n) override { Copy(b, n); }
  void GetPath(char* b, uint32_t n) override {
    // copy returns how many characters it wrote, which is the index for the terminator: "/data"
    // with n = 4 writes "/da" and puts the zero at b[3]. The test for n keeps n - 1 from wrapping
    // around when the buffer has no room.
    if (n) b[Doubles().bigPath.copy(b, n - 1)] = 0;
  }
  void GetDescription(char* b, uint32_t n) override { Copy(b, n); }
  bool IsConfigFileSystem() override { return false; }
  big::Key* GetRootKey(big::Key* out) override {
    *out = 0x2A;
    return out;
  }
  // Clears the caller's pointer before refusing, so no stale stream is left in it.
  bool OpenFile(big::Key, ResourceStream** out, uint32_t) override {
    *out = nullptr;
    return false;
  }
  bool CloseFile(ResourceStream*) override { return true; }
  uint32_t GetFileSize(const big::Key*) override { return 0; }
  Tollix::String& GetFileName(const big::Key*, Tollix::String& name) override { return name; }
  void CopyFileName(const big::Key*, char* b, uint32_t n) override { Copy(b, n); }
  bool HasExtension(big::Key, const char*) override { return false; }
  bool MountGroup(big::Key, big::GroupKind) override { return false; }
  bool UnmountGroup() override { return false; }
  bool IsRunTimeData() override { return false; }
  bool IsFolderSystem() override { return true; }
  // Cuts and terminates as GetPath does. The text is independent of bigOpens, so a test of a
  // refused Open sets both.
  void GetOpenFailure(char* b, uint32_t n) override {
    if (n) b[Doubles().bigFailure.copy(b, n - 1)] = 0;
  }

 private:
  // Copies nothing despite its name: it leaves an empty string, or touches nothing when n is 0.
  static void Copy(char* b, uint32_t n) {
    if (n) b[0] = 0;
  }
};

class SaveDouble final : public ksvc::SaveStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  ~SaveDouble() override { Doubles().deletions.push_back("savegame::SaveImplementation"); }
  void SetDefaultStrings(const char*, const char16_t*, const char16_t*, const char16_t*, big::Key, uint32_t) override {
    Call("save.SetDefaultStrings");
  }
  // Counts down the scripted busy answers: with saveBusyAnswers at 2 the calls return true, true,
  // false, and saveQueries ends at 3. At 0 it stays false, so a loop waiting for the save to
  // finish does end.
  bool IsBusy() override {
    ++Doubles().saveQueries;
    if (Doubles().saveBusyAnswers <= 0) return false;
    --Doubles().saveBusyAnswers;
    return true;
  }
};

// A component of the shutdown order that records its deletion.
template <int N>
class Recorded final : public com::Component {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &s_Descriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
  ~Recorded() override { Doubles().deletions.push_back(s_Descriptor.m_ImplementationName); }
  // Each N has its own descriptor, which is how one template stands for several components. The
  // template gives no definition, so a new N needs its own specialization below or it will not
  // link.
  static com::ClassDescriptor s_Descriptor;
};

// The descriptors stand ahead of g_Registrations because variables in one source file are
// initialized from top to bottom.
com::ClassDescriptor g_Sound = com::MakeDescriptor<SoundDouble>("sound::Services");
com::ClassDescriptor g_Storage = com::MakeDescriptor<StorageDouble>("storage::Services");
com::ClassDescriptor g_Script = com::MakeDescriptor<ScriptDouble>("script::Services");
com::ClassDescriptor g_Renderer = com::MakeDescriptor<RendererDouble>("renderer::Services");
com::ClassDescriptor g_World = com::MakeDescriptor<WorldDouble>("WorldManager");
com::ClassDescriptor g_Big = com::MakeDescriptor<BigDouble>("big::ImplementationLinFSZ");
com::ClassDescriptor g_Save = com::MakeDescriptor<SaveDouble>("savegame::SaveImplementation");

// Defined outside the classes because each returns a descriptor that is declared only after its
// class.
com::ClassDescriptor* SoundDouble::GetClassDescriptor() const { return &g_Sound; }
com::ClassDescriptor* StorageDouble::GetClassDescriptor() const { return &g_Storage; }
com::ClassDescriptor* ScriptDouble::GetClassDescriptor() const { return &g_Script; }
com::ClassDescriptor* RendererDouble::GetClassDescriptor() const { return &g_Renderer; }
com::ClassDescriptor* WorldDouble::GetClassDescriptor() const { return &g_World; }
com::ClassDescriptor* BigDouble::GetClassDescriptor() const { return &g_Big; }
com::ClassDescriptor* SaveDouble::GetClassDescriptor() const { return &g_Save; }

template <>
com::ClassDescriptor Recorded<0>::s_Descriptor = com::MakeDescriptor<Recorded<0>>("velmora::EngineImplementation");
template <>
com::ClassDescriptor Recorded<1>::s_Descriptor = com::MakeDescriptor<Recorded<1>>("io::Implementation");
template <>
com::ClassDescriptor Recorded<2>::s_Descriptor = com::MakeDescriptor<Recorded<2>>("Implementation");
template <>
com::ClassDescriptor Recorded<3>::s_Descriptor = com::MakeDescriptor<Recorded<3>>("ai::Engine");
template <>
com::ClassDescriptor Recorded<4>::s_Descriptor = com::MakeDescriptor<Recorded<4>>("NOT::Notifier");
template <>
com::ClassDescriptor Recorded<5>::s_Descriptor = com::MakeDescriptor<Recorded<5>>("cfg::Implementation");
template <>
com::ClassDescriptor Recorded<6>::s_Descriptor = com::MakeDescriptor<Recorded<6>>("error::Implementation");
template <>
com::ClassDescriptor Recorded<7>::s_Descriptor = com::MakeDescriptor<Recorded<7>>("tarskutils::DisplayImplementation");

// A new double needs an entry here as well as a descriptor. The entries are static, so they exist
// for the whole program and not for one test.
const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(g_Sound),    com::ClassRegistration(g_Storage),
    com::ClassRegistration(g_Script),   com::ClassRegistration(g_Renderer),
    com::ClassRegistration(g_World),    com::ClassRegistration(g_Big),
    com::ClassRegistration(g_Save),     com::ClassRegistration(Recorded<0>::s_Descriptor),
    com::ClassRegistration(Recorded<1>::s_Descriptor), com::ClassRegistration(Recorded<2>::s_Descriptor),
    com::ClassRegistration(Recorded<3>::s_Descriptor), com::ClassRegistration(Recorded<4>::s_Descriptor),
    com::ClassRegistration(Recorded<5>::s_Descriptor), com::ClassRegistration(Recorded<6>::s_Descriptor),
    com::ClassRegistration(Recorded<7>::s_Descriptor),
};

}  // namespace

}  // namespace apptest
