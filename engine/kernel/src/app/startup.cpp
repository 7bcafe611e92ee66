// The start-up sequence.
#include "kernel/app/startup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kernel/app/entry.h"
#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/app/services.h"
#include "kernel/app/window.h"
#include "kernel/big/interface.h"
#include "kernel/com/boot.h"
#include "kernel/config/configtext.h"
#include "kernel/config/engineconfig.h"
#include "kernel/game/datamanager.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/hooks/localuser.h"
#include "kernel/input/engineinput.h"
#include "kernel/platform/accessors.h"
#include "kernel/platform/folders.h"
#include "kernel/platform/format.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/graphics.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/lifecycle.h"
#include "kernel/services/world/settings.h"
#include "kernel/time/timer.h"
#include "tollix/input/keyboard.h"
#include "win32/thread.h"
#include "win32/messagebox.h"

namespace {

// Brings the game up in one fixed order and explains to the player why it could not start.
// APP_Startup walks from the core components through window, graphics device, sound, data
// container, configuration, renderer and scripts to the start world, and later steps rely on what
// earlier ones left in app::g_Options and the service pointers. A failed step normally ends in
// APP_FatalStartupError, which shows a box and gives back the 0 that APP_Startup returns. Sound is
// the exception: SoundFailure ends the process, after choosing a text by language for a missing
// audio device.
constexpr const char16_t* kEnglish =
    u"This game requires a functioning audio device. Please check your audio hardware then restart the "
    u"application.";
constexpr const char16_t* kFrench =
    u"Ce jeu nécessite un équipement audio fonctionnel pour marcher. Vérifiez votre matériel audio, puis relancez "
    u"l'application.";
constexpr const char16_t* kItalian =
    u"Per funzionare, questo gioco richiede una periferica audio. Verifica la presenza e il funzionamento "
    u"dell'hardware audio e riavvia l'applicazione.";
constexpr const char16_t* kSpanish =
    u"Este juego necesita un dispositivo de audio en funcionamiento. Revisa tu hardware de audio y reinicia la "
    u"aplicación.";
constexpr const char16_t* kGerman =
    u"Dieses Spiel erfordert ein funktionierendes Audiogerät. Bitte überprüfe deine Audio-Hardware und starte die "
    u"Anwendung neu.";
constexpr const char16_t* kDutch =
    u"Voor deze game is een werkend audioapparaat vereist. Controleer je geluidsapparatuur en start de applicatie "
    u"opnieuw op.";
constexpr const char16_t* kJapanese =
    u"このゲームを実行するにはオーディオデバイスが必要です。お使いのオーディオハードウェアを確認いただき、その後アプ"
    u"リケーションを再起動してください。";
constexpr const char16_t* kPortuguese =
    u"Este jogo requer um dispositivo de áudio funcionando para rodar. Verifique seu equipamento de áudio e reinicie "
    u"o aplicativo.";
constexpr const char16_t* kRussian =
    u"Для игры требуется подключенное звуковое устройство. Проверьте свое звуковое оборудование и снова запустите "
    u"приложение.";

// Copies at most size - 1 characters and terminates.
void CopyBounded(char* destination, uint32_t size, const char* source) {
  // size must be at least 1, because 0 - 1 wraps to 4294967295 in uint32_t and the bound is lost.
  // With size 8 and a 10-character source, 7 characters are copied and the terminator lands at
  // index 7.
  const size_t length = std::min<size_t>(std::strlen(source), size - 1);
  std::memcpy(destination, source, length);
  destination[length] = 0;
}

// Falls back to 0 while no world settings are bound; entry 0 of g_SoundErrorTexts is English.
int32_t CurrentLanguage() {
  world::SettingsInterface* w = world::g_pSettings.Get();
  return w ? w->GetTextLanguage() : 0;
}

// The sound engine could not start: the process ends here.
[[noreturn]] void SoundFailure() {
  char text[256] = "";
  sound::ServicesInterface* s = sound::g_pServices.Get();
  if (s && s->Exists()) s->GetErrorText(text, sizeof(text));
  // Terminates the text whatever GetErrorText wrote, since APP_ShowSoundError reads it as a C
  // string.
  text[sizeof(text) - 1] = 0;
  if (graphics::ServicesInterface* g = graphics::g_pServices.Get()) g->ShutdownShaders();
  win32::DestroyWindow(APP_GetWindow());
  // The published window word goes with the window, so that the process
  // leaves no shared object behind.
  APP_WithdrawWindow();
  // The game window is already destroyed here, so the box is opened without an owner.
  APP_ShowSoundError(text, CurrentLanguage());
  // std::exit does not unwind the stack: destructors of locals in APP_Startup do not run, and
  // neither does APP_Shutdown from here.
  std::exit(1);
}

// Without an engine world, start the input layer here: the world would
// start it before it takes the window.
void AttachWindow(win32::HWND window) {
  if (world::LifecycleInterface* w = world::g_pLifecycle.Get())
    w->AttachWindow(window);
  else
    EngineInput::Start();
}

}  // namespace

// Indexed by the text language number: 2 is French, 7 Japanese, 11 Portuguese and 26 Russian, and
// languages without a translation hold the English text. The position is the meaning, so entries
// must not be reordered. Raising kSoundErrorLanguages without adding entries would leave null
// pointers at the end.
const char16_t* const g_SoundErrorTexts[kSoundErrorLanguages] = {
    kEnglish, kEnglish, kFrench,  kItalian,    kSpanish, kGerman,  kDutch,   kJapanese, kEnglish,
    kEnglish, kEnglish, kPortuguese, kEnglish, kEnglish, kEnglish, kEnglish, kEnglish, kEnglish,
    kEnglish, kEnglish, kEnglish, kEnglish,    kEnglish, kEnglish, kEnglish, kEnglish, kRussian,
};

void APP_ShowSoundError(const char* errorText, int32_t language) {
  if (std::strncmp(errorText, sound::kErrorNoDevice, 256) == 0) {
    // The cast makes one comparison cover both ends: -1 becomes 4294967295, fails the test and
    // selects entry 0, just as a too large number does.
    const uint32_t index = static_cast<uint32_t>(language) < kSoundErrorLanguages ? static_cast<uint32_t>(language) : 0;
    win32::MessageBoxW(nullptr, g_SoundErrorTexts[index], u"Error", win32::MB_ICONERROR);
  } else {
    // Errors other than the missing device are shown as the sound engine worded them,
    // untranslated.
    win32::MessageBoxA(nullptr, errorText, "Error", win32::MB_ICONERROR);
  }
}

// Takes printf-style arguments and returns 0 in every case, so that a failing step in APP_Startup
// can report and leave in one return statement. The message box waits for the user, so the log
// line is written only after it is closed.
int APP_FatalStartupError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // A negative result means the formatting failed; the buffer is then emptied, so that no
  // undefined content is shown or logged.
  if (Str_VFormat(text, sizeof(text), format, args) < 0) text[0] = 0;
  va_end(args);
  win32::MessageBoxA(nullptr, text, "Startup error", win32::MB_ICONERROR);
  APP_Log("Fatal error : %s", text);
  return 0;
}

// Returns 1 when the game is ready to run and 0 after a reported failure. The failure returns do
// not undo the earlier steps: window, device and components stay as they are, and APP_Shutdown is
// the code that takes them down.
int APP_Startup(win32::HINSTANCE instance, const app::LaunchSettings& settings) {
  // A session starts with no close request and no quit flag, whatever an
  // earlier one in this process left.
  APP_ResetQuitRequest();
  APP_BindNeighbourServices();

  // Online services wrapper, timer, temporary folder, core components.
  com::BindByName("tarskutils::QelServicesImplementation", "tarskutils::QelServicesInterface");
  if (tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get())
    qel->Configure(settings.m_Services, settings.mp_ChannelLog);
  TIM_Init();
  APP_SetTempFolder();
  APP_BootCoreComponents();

  // Options and project.
  char options[kOptionTextSize];
  // The parser gets this local array, not kOptionText itself. Text beyond kOptionTextSize - 1
  // characters is cut, and the "Command line" log entry further down prints the same array.
  CopyBounded(options, sizeof(options), kOptionText);
  APP_ParseCommandLine(options);
  // Comes after the parsing, so the default project is chosen only if none is selected by then.
  if (g_pGameDescriptorList && !g_pGameDescriptorList->IsSelected()) APP_SelectProject("Flumbits");

  // Window, graphics device (a missing one shows when the renderer starts),
  // Steam.
  win32::HWND window = APP_CreateWindow(instance);
  APP_PublishWindow(window);
  // Needs the window to exist already, because the device parameters carry its handle.
  APP_SetDisplayMode(settings.mb_RecordDeviceCalls);
  APP_Log("GRD Created...");
  if (g_pSteamPlatform) g_pSteamPlatform->Init();

  // Sound, shaders.
  APP_Log("Creating SLib...");
  sound::ServicesInterface* soundEngine = sound::g_pServices.Get();
  if (soundEngine) soundEngine->Create(6, settings.mp_ChannelLog);
  // "soundnoengine" keeps the engine object unstarted on purpose: the game
  // then runs on without sound.
  const bool soundOff = (app::g_Options.m_SoundFlags & app::kSoundNoEngine) != 0;
  // "soundnoengine" excuses only an engine that exists but is not started; a missing service or
  // engine object still ends the process. As SoundFailure never returns, soundEngine is known to
  // be non-null from here on, and the WorldManager_Create failure path uses it unchecked.
  if (!soundEngine || !soundEngine->Exists() || (!soundEngine->IsStarted() && !soundOff)) SoundFailure();
  APP_Log("Initializing shaders...");
  if (graphics::ServicesInterface* g = graphics::g_pServices.Get()) g->InitShaders();
  APP_Log("Command line <%s>", options);

  // Engine and VazIzir.
  const char* bigName = app::g_Options.m_BigName;
  if (bigName[0] == 0) return APP_FatalStartupError("There is no VazIzir to load.");
  APP_Log("Creating VeZ...");
  if (!WorldManager_Create()) {
    soundEngine->Shutdown();
    return APP_FatalStartupError("Could not create Engine!");
  }
  APP_Log("Opening VazIzir %s...", bigName);
  // Past this test big::g_pInterface is non-null and open, which the configuration step relies on
  // when it asks for the root key without a check.
  if (!big::g_pInterface || !big::g_pInterface->Open(bigName)) {
    // The box names only the folder; the log says which of its containers
    // stopped the start.
    char failure[512] = "";
    char folder[512] = "";
    if (big::g_pInterface) {
      big::g_pInterface->GetOpenFailure(failure, sizeof(failure));
      big::g_pInterface->GetPath(folder, sizeof(folder));
    }
    if (failure[0]) APP_Log("VazIzir %s: %s", bigName, failure);
    // The name alone does not say where it was looked for (the working
    // folder): the absolute folder does.
    char shown[512];
    // If the interface gave no folder, the name itself is handed to SYS_PathForLog, so the log
    // entry still names a place.
    APP_Log("VazIzir %s was looked for in %s", bigName, SYS_PathForLog(folder[0] ? folder : bigName, shown, sizeof(shown)));
    return APP_FatalStartupError("Could not open VazIzir %s", bigName);
  }

  // Configuration.
  big::Key root = big::InvalidKey;
  big::g_pInterface->GetRootKey(&root);
  APP_Log("Creating CFG %#x...", root);
  CFG_Load(root);
  // A target that is already set is kept; only a null or empty one is chosen from the
  // configuration, which therefore has to be loaded first.
  const char* target = CFG_GetTarget();
  if (!target || target[0] == 0) CFG_SelectTargetFromConfig();
  APP_Log("Reading config file...");
  APP_ReadEngineConfig();
  world::LifecycleInterface* engineWorld = world::g_pLifecycle.Get();
  if (engineWorld) engineWorld->ReadProjectId();

  // Renderer, boot sequence, awards, project data.
  APP_Log("Creating Zev...");
  renderer::SetupInterface* render = renderer::g_pSetup.Get();
  if (!render || !render->Init(window, 0, 1)) return APP_FatalStartupError("Can't create display surface !");
  if (bootEnvironment::Interface* boot = bootEnvironment::g_pInterface.Get()) boot->StartBootSequence();
  APP_Log("Creating awards...");
  if (award::ManagerInterface* awards = award::g_pManager.Get()) awards->Start();
  if (user::Manager* users = user::g_pManager.Get()) users->CreateState();
  APP_Log("Initializing project specific stuff...");
  if (engineWorld) engineWorld->ApplyProjectSettings(app::g_Options.m_RenderPath);
  if (expo::DataManager* data = expo::g_pDataManager.Get()) data->LoadModelList();

  // Script libraries and the processed configuration.
  script::ServicesInterface* scripts = script::g_pServices.Get();
  APP_Log("Scanning dynamic libraries...");
  if (scripts) scripts->ScanLibraries();
  APP_Log("Loading dynamic libraries [ai::Manager::LoadContext::firstTime]...");
  if (scripts) scripts->LoadLibraries(0);
  if (app::g_Options.m_NativeScript) {
    APP_Log("Loading SCR2CPP library...");
    if (scripts) scripts->LoadNativeLibrary();
  }
  APP_Log("Processing config file...");
  // Starts as false, so only APP_ProcessConfig can declare the universe valid. The result is not
  // acted on until the window has been attached and shown.
  bool universeValid = false;
  APP_ProcessConfig(&universeValid);

  // The window goes to the world, the renderer and the keyboard, and is
  // shown.
  APP_Log("Second init of VeZ...");
  AttachWindow(window);
  APP_SetWindowTitle();
  // Must follow AttachWindow, since the input layer that owns the keyboard is started there, by
  // the world or directly.
  if (Tollix::Keyboard* keyboard = APP_GetInputDeviceManager()->GetKeyboard()) keyboard->SetWindow(window);
  // The window was created without the visible style, so in windowed mode it first appears here.
  if (!app::g_Options.m_FullScreen) win32::ShowWindow(window, win32::SW_SHOWNORMAL);

  // Universe, universe check, start world.
  if (!universeValid) return APP_FatalStartupError("Universe script model is invalid.");
  if (app::g_Options.m_UniverseCheck == 0 && engineWorld) engineWorld->ClearFlags(1);
  const big::Key start = app::g_Options.m_StartWorldKey;
  // No start world is not an error: with InvalidKey the load is skipped and start-up still
  // succeeds.
  if (start != big::InvalidKey) {
    APP_Log("Loading wog/wol %#x...", start);
    if (engineWorld) engineWorld->LoadGroup(start, false, big::InvalidKey);
  }
  return 1;
}
