/*
 * Runs one movie for its slot on top of the library player it derives from, and keeps the elements
 * that callers address by index. SetMovie takes a reference to the bytes and gives the library the
 * settings that must precede loading; Load then starts the movie. mb_Started says whether the
 * library has it loaded, which Render, Reset and Unload go by. A new language or display size
 * means unloading a running movie and loading it again. Queued commands reach elements through
 * Execute and Discard, and players and elements must leave the deferred queues before they are
 * destroyed.
 */
#include "ui/player.h"

#include <algorithm>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/services/renderer/video.h"
#include "kernel/services/storage.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "storage/big/preloader.h"
#include "ui/inputforwarder.h"
#include "ui/moviemanager.h"
#include "world/text.h"
#include "world/views.h"
#include "world/worldviews.h"

namespace Plyx {

// Sizes above 65535 are capped, since a plain cast would wrap: 70000 would come out as 4464.
// Without a renderer the result is 0 by 0.
void HostDisplaySize(uint16_t* width, uint16_t* height) {
  uint32_t w = 0, h = 0;
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) {
    // Movies draw in the host's coordinate space, which the renderer maps
    // onto the screen; the surface's size only without a host.
    zev::PlyxHost* host = r->GetPlyxHost();
    if (!host || !host->GetDisplaySize(&w, &h)) r->GetRenderSurfaceSize(&w, &h);
  }
  *width = static_cast<uint16_t>(std::min<uint32_t>(w, 0xFFFF));
  *height = static_cast<uint16_t>(std::min<uint32_t>(h, 0xFFFF));
}

Player::Player(uint32_t slot, const PlayerDesc* desc)
    : mu32_Slot(slot), m_Desc(desc != nullptr ? *desc : PlayerDesc()), mu32_Flags(m_Desc.mu32_Flags) {
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) mp_Host = r->GetPlyxHost();
  if (mp_Host) SetHost(mp_Host);
  HostDisplaySize(&mu16_Width, &mu16_Height);
  SetViewportSize(mu16_Width, mu16_Height);
  ChooseLanguage();
}

Player::~Player() {
  // Queued event calls own their text buffers.
  DeferredCallQueue::DiscardTargetInAllQueues(this);
  // Elements go while the movie is still loaded, because their destructor hides them through the
  // library.
  RemoveAllElements();
  SetMovie(nullptr);
  ReleaseKeyTexture();
  SetVertexHeap(false);
  // The renderer keeps the address of the holder of the render target it
  // made for this player: give the target back before the holder goes.
  if (renderer::TexturesInterface* r = renderer::g_pTextures.Get()) r->ReleaseRenderTarget(&mp_Texture);
  mp_Texture = nullptr;
}

void Player::ReleaseKeyTexture() {
  renderer::TexturesInterface* r = renderer::g_pTextures.Get();
  if (r != nullptr && mp_KeyTexture != nullptr) {
    // Materials may keep the texture: it must not go on showing a target
    // that is handed to someone else.
    r->StopSharingRenderTarget(mp_KeyTexture);
    r->ReleaseTexture(&mp_KeyTexture);
  }
  mp_KeyTexture = nullptr;
}

const char* Player::LanguageName(int32_t language) {
  switch (language) {
    case kJapanese:
      return "Japanese";
    case kRussian:
      return "Russian";
    case kEnglish:
      return "English";
    default:
      return nullptr;
  }
}

void Player::ChooseLanguage() {
  // The Japanese region plays the Japanese strings whatever the text
  // language; otherwise the engine's text language picks them.
  bootEnvironment::Interface* boot = bootEnvironment::g_pInterface.Get();
  const int32_t region = boot != nullptr ? boot->GetRegion() : 1;
  const int32_t engine = languages::GetTextLanguage();
  int32_t chosen = kEnglish;
  if (region == kJapaneseRegion || engine == kEngineJapanese)
    chosen = kJapanese;
  else if (engine == kEngineRussian)
    chosen = kRussian;
  // mi32_Language changes after success, so a language that could not be set is tried again at the
  // next call.
  if (chosen != mi32_Language) SetLanguage(chosen);
}

int32_t Player::SetLanguage(int32_t language) {
  const char* name = LanguageName(language);
  if (name == nullptr) return plyx::PlyxResult::kBadArgument;
  int32_t result = PlyxApiPlayer::SetLanguage(name);
  if (result == plyx::PlyxResult::kNotWhileLoaded) {
    // A movie takes its language when it loads: load it again. The files
    // it asks for while loading are requested on this thread, which needs
    // a request ring of the preloader for that time.
    const bool ownRing = !loa::IsThreadAttached() && loa::AttachThread();
    const bool wasStarted = mb_Started != 0;
    if (wasStarted) {
      PlyxApiPlayer::Unload();
      mb_Started = 0;
    }
    result = PlyxApiPlayer::SetLanguage(name);
    const MovieData* data = Movie();
    if (wasStarted && data != nullptr) LoadMovieData(data->mp_Bytes, data->mu32_Size);
    if (ownRing) loa::DetachThread();
  }
  // The result speaks of the language alone: a movie that fails to load again is logged by
  // LoadMovieData and leaves mb_Started at 0.
  if (result == 0) mi32_Language = language;
  return result;
}

// Reads the fields in their stored order and fails at the first short read, by which time earlier
// fields may be changed.
bool StoredPlayer::Read(StreamReader& reader, uint32_t version) {
  uint32_t flags = 0;
  if (reader.Read32(&flags, "desc.flags") != 4 || reader.ReadU16(&m_Desc.mu16_PlayerCount, "desc.count") != 2 ||
      reader.ReadU16(&m_Desc.mu16_GroupId, "desc.group") != 2 || reader.Read32(&m_MovieKey, "player.movieKey") != 4)
    return false;
  // Older versions get these bits set whatever was stored: version 6 skips the first line and
  // gains the playback option and the drawn bit, version 5 gains all three.
  if (version < 6) flags |= kPlayerActive;
  if (version < 7) flags |= kPlayerPlaybackOption;
  if (version < 8) flags |= kPlayerDrawn;
  m_Desc.mu32_Flags = flags;
  if ((flags & kPlayerTextureKey) != 0 && reader.Read32(&m_TextureKey, "player.textureKey") != 4) return false;
  if (version > 4 && reader.ReadU16(&mu16_Viewport, "player.viewport") != 2) return false;
  return (flags & kPlayerStepLimit) == 0 || reader.GetStream()->Read(&mu8_StepLimit, 1) == 1;
}

void Player::Apply(const StoredPlayer& stored) {
  m_Desc = stored.m_Desc;
  SetFlags(stored.m_Desc.mu32_Flags);
  if (stored.m_TextureKey != m_TextureKey) {
    ReleaseKeyTexture();
    m_TextureKey = stored.m_TextureKey;
    renderer::TexturesInterface* r = renderer::g_pTextures.Get();
    if (r != nullptr && m_TextureKey != big::InvalidKey)
      r->RequestTexture(m_TextureKey, &mp_KeyTexture);
  }
  mu16_Viewport = stored.mu16_Viewport;
  mu8_StepLimit = stored.mu8_StepLimit;
}

void Player::ReleaseMovieData() {
  // The exchange hands the pointer to one caller even if two arrive together, so the reference is
  // not given back twice.
  MovieData* data = mp_Movie.exchange(nullptr, std::memory_order_acq_rel);
  if (data == nullptr) return;
  // The last reference frees the bytes with the record; without a
  // preloader the player took no reference and the manager owns them.
  if (loa::g_pInterface == nullptr || !loa::g_pInterface->Release(data)) return;
  delete[] data->mp_Bytes;
  delete data;
}

// Returns 1 when the movie changed, which includes clearing it with null, and 0 when it was
// already set. It does not start the movie: Load does.
int32_t Player::SetMovie(MovieData* data) {
  if (data == Movie()) return 0;
  if (Movie() != nullptr) {
    Unload();
    ReleaseMovieData();
  }
  mb_Started = 0;
  bool privateHeap = false;
  if (HasPrivateHeap(&privateHeap) == 0 && privateHeap) {
    PurgeCache(0);
    PurgeCache(1);
  }
  if (data == nullptr) return 1;
  // The reference is taken before the pointer is published, so whoever takes the pointer out again
  // has one to give back.
  if (loa::g_pInterface != nullptr) loa::g_pInterface->AddRef(data);
  mp_Movie.store(data, std::memory_order_release);
  const uint32_t flags = data->mp_Entry != nullptr ? data->mp_Entry->Flags() : 0;
  if ((flags & kEntryParameter) != 0) {
    // Nothing is loaded now: the library takes the sizes.
    SetParameter(data->mp_Entry->mu32_Parameter);
    SetMemorySize(0, mu32_FirstMemory);
    SetMemorySize(1, mu32_SecondMemory);
  }
  SetVertexHeap((flags & kEntryParameter) != 0);
  SetOption((flags & kEntryOption) != 0 ? 1 : 0);
  // Quality 6 needs the host's coloured vertex kinds; the start sets it
  // again from the player's own flag.
  SetQuality((flags & kEntryHighQuality) != 0 ? 6 : 0);
  return 1;
}

// Repeating a call changes nothing: the heap is switched only on a difference and the pool is made
// once. If no renderer was there to make it, a later call with true tries again.
void Player::SetVertexHeap(bool on) {
  bool current = false;
  if (HasPrivateHeap(&current) == 0 && current != on) SetPrivateHeap(on);
  renderer::VideoInterface* r = renderer::g_pVideo.Get();
  if (on) {
    if (mp_VertexPool == nullptr && r != nullptr) mp_VertexPool = r->CreatePlyxVertexPool();
    return;
  }
  if (mp_VertexPool == nullptr) return;
  // Cached meshes hold ranges of the heap.
  PurgeCache(0);
  PurgeCache(1);
  if (r != nullptr) r->DestroyPlyxVertexPool(mp_VertexPool);
  mp_VertexPool = nullptr;
}

// The movie that is already set is not loaded again, and a failed start does not show in the
// result, which is 0 either way.
int32_t Player::SetMovieAndLoad(MovieData* data) {
  if (SetMovie(data) != 0) Load();
  return 0;
}

// Sets quality and size before loading, replacing the quality that SetMovie chose from the entry.
// It does nothing for a started movie, so a reload needs mb_Started cleared first, as
// OnDisplayResize does.
void Player::Load() {
  const MovieData* data = Movie();
  if (mb_Started != 0 || data == nullptr) return;
  const uint32_t flags = Flags();
  SetQuality((flags & kPlayerMain) != 0 ? 6 : 0);
  // World-projected movies play at a fixed size whatever the display.
  if ((flags & kPlayerMain) == 0) SetViewportSize(kWorldSize, kWorldSize);
  LoadMovieData(data->mp_Bytes, data->mu32_Size);
}

int32_t Player::LoadMovieData(const uint8_t* bytes, uint32_t size) {
  if (mb_StartFailed != 0) return -1;
  const int32_t result = LoadFromMemory(bytes, size, 0);
  if (result < 0) {
    // Not retried until the movie is unloaded: the log is the only place
    // that tells why the movie shows nothing.
    mb_StartFailed = 1;
    const char* reason = nullptr;
    GetLoadFailure(&reason);
    APP_Log("Movie %d of player %u did not start (%d): %s", mi32_MovieIndex, static_cast<unsigned>(mu32_Slot),
            result, reason != nullptr ? reason : "no reason given");
  } else {
    mb_Started = 1;
  }
  return result;
}

void Player::Unload() {
  if (mb_Started != 0) {
    PlyxApiPlayer::Unload();
    mb_Started = 0;
  }
  // Cleared even when nothing was running, so that SetMovie gives the next movie a fresh try after
  // a failed one.
  mb_StartFailed = 0;
}

void Player::Advance(uint32_t microseconds, uint32_t stamp) {
  uint32_t time = microseconds;
  if ((Flags() & kPlayerMain) == 0) {
    if (stamp != mu32_DrawnStamp.load(std::memory_order_relaxed)) {
      // Not drawn in that frame: the movie catches up when it is next.
      mu32_Accumulated += microseconds;
      return;
    }
    if (mu32_Accumulated != 0) {
      time = mu32_Accumulated;
      mu32_Accumulated = 0;
    }
  }
  if (time == 0) return;
  // mu8_StepLimit counts only with its flag; without it the library gets a fixed 1.
  const bool catchUp = (Flags() & kPlayerStepLimit) != 0;
  PlyxApiPlayer::Advance(time, catchUp ? 1 : 0, catchUp ? mu8_StepLimit : 1);
}

// The background setting comes from the entry of the movie set at this moment, so SetMovie has to
// come first; without an entry the projector is kept and its background left alone.
void Player::SetProjector(renderer::MovieProjectorHandle* projector, renderer::VideoInterface* renderer) {
  mp_Projector = projector;
  const MovieEntry* entry = Entry();
  if (projector != nullptr && entry != nullptr && renderer != nullptr)
    renderer->SetMovieProjectorBackground(projector, (entry->Flags() & kEntryBackground) != 0);
}

int32_t Player::Render() {
  if (mb_Started == 0) return -1;
  if (mu16_Viewport != kNoViewport && mu16_Viewport != 0) {
    // Only the first viewport is known to this library; others draw when
    // the renderer's host draws the player itself.
    return -1;
  }
  return PlyxApiPlayer::Render();
}

void Player::Reset() {
  if ((Flags() & kPlayerNoReset) != 0) return;
  // Goes back to the flags of the description, which Apply replaces. Element indices handed out
  // before this call are void after the next line.
  SetFlags(m_Desc.mu32_Flags);
  RemoveAllElements();
  MovieEntry* entry = Entry();
  if (entry == nullptr) return;
  entry->mu32_Flags.store(entry->mu32_LoadedFlags, std::memory_order_relaxed);
  if (mb_Started != 0 && (entry->mu32_LoadedFlags & kEntryRestartOnReset) != 0) {
    GetPlayback().Stop();
    GetPlayback().Play();
  }
}

void Player::OnDisplayResize(uint16_t width, uint16_t height) {
  const bool wasStarted = mb_Started != 0;
  if (wasStarted) {
    PlyxApiPlayer::Unload();
    // Cleared by hand, as the base class's Unload does not touch it and Load returns early while
    // it is set.
    mb_Started = 0;
  }
  mu16_Width = width;
  mu16_Height = height;
  // World-projected movies keep their fixed size.
  if ((Flags() & kPlayerMain) != 0 || !wasStarted) SetViewportSize(width, height);
  if (wasStarted) Load();
}

int32_t Player::FindElement(const char16_t* path) const {
  if (path == nullptr) return -1;
  for (size_t i = 0; i < m_Elements.size(); ++i)
    if (m_Elements[i] != nullptr && m_Elements[i]->m_Path == path) return static_cast<int32_t>(i);
  return -1;
}

// Returns the index of the element for this path, making it if needed. Emptied slots are reused
// first: with slots {A, empty, C}, a new path gets 1 and asking for C gives 2; with no gap the
// index is the old size, where push_back puts the element.
int32_t Player::CreateElement(const char16_t* path) {
  if (path == nullptr) path = u"";
  if (const int32_t known = FindElement(path); known >= 0) return known;
  auto free = std::find(m_Elements.begin(), m_Elements.end(), nullptr);
  const auto index = static_cast<int32_t>(free - m_Elements.begin());
  auto* element = new (std::nothrow) MovieElement(*this, path);
  if (element == nullptr) return static_cast<int32_t>(m_Elements.size());
  if (free != m_Elements.end())
    *free = element;
  else
    m_Elements.push_back(element);
  return index;
}

MovieElement* Player::GetElement(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Elements.size() ? m_Elements[index] : nullptr;
}

int32_t Player::RemoveElement(int32_t index) {
  MovieElement* element = GetElement(index);
  if (element == nullptr) return 0;
  // The slot is emptied, not erased, so the indices callers hold for other elements stay right.
  m_Elements[index] = nullptr;
  delete element;
  return 1;
}

void Player::RemoveAllElements() {
  for (MovieElement*& element : m_Elements) {
    delete element;
    element = nullptr;
  }
  m_Elements.clear();
}

// Rotation, alpha and visibility use a alone, and b is ignored. A position stops at the first
// failure, so y is not set when x is refused.
int32_t Player::SetElement(int32_t index, ElementOp op, float a, float b) {
  MovieElement* element = GetElement(index);
  if (element == nullptr) return plyx::PlyxApiElement::kInvalid;
  plyx::PlyxApiElement& e = element->m_Element;
  switch (op) {
    case ElementOp::kPosition: {
      const int32_t x = e.SetX(a);
      return x < 0 ? x : e.SetY(b);
    }
    case ElementOp::kScale:
      return e.SetScale(a, b);
    case ElementOp::kSize:
      return e.SetSize(a, b);
    case ElementOp::kRotation:
      return e.SetRotation(a);
    case ElementOp::kAlpha:
      return e.SetAlpha(a);
    case ElementOp::kVisible:
      return e.SetVisible(a != 0.0f);
  }
  return plyx::PlyxResult::kBadArgument;
}

// Scales the projected point to the size of the view: x 0.25 and y 0.5 in a 1280 by 720 view give
// 320 and 360. kNoViewport stands for view 0, and on false x and y are left as they were.
bool Player::ProjectToView(const mth::Vector3& point, float* x, float* y) const {
  WorldViews* world = WorldViews::Get();
  const uint32_t number = mu16_Viewport == kNoViewport ? 0 : mu16_Viewport;
  const EngineView* view = world != nullptr ? world->GetEngineView(number) : nullptr;
  mth::Vector3 at;
  // Behind the eye the projection has no position the movie could take.
  if (view == nullptr || !view->ProjectPoint(point, &at) || !(at.z > 0.0f)) return false;
  *x = at.x * static_cast<float>(view->m_Projection.mu32_Width);
  *y = at.y * static_cast<float>(view->m_Projection.mu32_Height);
  return true;
}

int32_t Player::SetElementWorldPosition(int32_t index, const mth::Vector3& point) {
  // Tested first so that a missing element gives kInvalid and not the kFailed of a point that
  // cannot be projected.
  if (GetElement(index) == nullptr) return plyx::PlyxApiElement::kInvalid;
  float x = 0.0f, y = 0.0f;
  if (!ProjectToView(point, &x, &y)) return plyx::PlyxResult::kFailed;
  return SetElement(index, ElementOp::kPosition, x, y);
}

MovieElement::MovieElement(Player& owner, const std::u16string& path)
    : m_Path(path), m_Element(owner, path.c_str()), m_Owner(owner) {}

MovieElement::~MovieElement() {
  // MakeCommand writes this element's address into the commands; one left in a queue would run on
  // freed memory.
  DeferredCallQueue::DiscardTargetInAllQueues(this);
  m_Element.SetVisible(false);
}

// Fills in a command with its header set and no texts, ready for the caller to add values. The
// range test relies on kCommandCallBoolean being the highest kind, so a new kind after it needs
// this bound moved.
bool MovieElement::MakeCommand(uint32_t kind, ElementCommand* out) {
  if (kind > kCommandCallBoolean || out == nullptr) return false;
  *out = ElementCommand{};
  out->m_Header = {this, kind, 1, sizeof(DeferredCall), sizeof(ElementCommand)};
  return true;
}

// Copies the text with its terminator, so "OK" takes three units. It must come from new[], since
// FreeTexts uses delete[]; a null result, from null input or lack of memory, is read by Run as an
// empty text.
char16_t* MovieElement::NewText(const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* copy = new (std::nothrow) char16_t[length + 1];
  if (copy != nullptr) std::copy(text, text + length + 1, copy);
  return copy;
}

void MovieElement::FreeTexts(ElementCommand* command) {
  delete[] command->mp_Text;
  delete[] command->mp_Argument;
  command->mp_Text = command->mp_Argument = nullptr;
}

// Runs the command and frees its texts whether or not it succeeded; the code from Run is not
// passed on. A record too short to be an ElementCommand is refused before the cast and gives 0.
uint32_t MovieElement::Execute(DeferredCall* record) {
  if (record->m_Size < sizeof(ElementCommand)) return 0;
  auto* command = reinterpret_cast<ElementCommand*>(record);
  Run(record->m_Operation, *command);
  FreeTexts(command);
  return 1;
}

void MovieElement::Discard(DeferredCall* record) {
  if (record->m_Size >= sizeof(ElementCommand)) FreeTexts(reinterpret_cast<ElementCommand*>(record));
}

int32_t MovieElement::Run(uint32_t kind, const ElementCommand& c) {
  plyx::PlyxApiElement& e = m_Element;
  const float* v = c.maf_Values;
  const char16_t* text = c.mp_Text != nullptr ? c.mp_Text : u"";
  float x = 0.0f, y = 0.0f;
  int32_t code = 0;
  switch (kind) {
    case kCommandPosition:
      code = e.SetX(v[0]);
      return code < 0 ? code : e.SetY(v[1]);
    case kCommandX:
      return e.SetX(v[0]);
    case kCommandY:
      return e.SetY(v[0]);
    // Projected when the command runs, so the view of that moment counts, not the one at the time
    // of queuing.
    case kCommandWorldPosition:
      if (!m_Owner.ProjectToView(mth::Vector3(v[0], v[1], v[2]), &x, &y)) return plyx::PlyxResult::kFailed;
      code = e.SetX(x);
      return code < 0 ? code : e.SetY(y);
    case kCommandScale:
      return e.SetScale(v[0], v[1]);
    case kCommandXScale:
    case kCommandYScale:
      // One axis: the other keeps its scale.
      if ((code = e.GetScale(&x, &y)) < 0) return code;
      // With a scale of (100, 50), kCommandYScale and 80 give SetScale(100, 80).
      return kind == kCommandXScale ? e.SetScale(v[0], y) : e.SetScale(x, v[0]);
    case kCommandSize:
      return e.SetSize(v[0], v[1]);
    case kCommandWidth:
    case kCommandHeight:
      if ((code = e.GetSize(&x, &y)) < 0) return code;
      return kind == kCommandWidth ? e.SetSize(v[0], y) : e.SetSize(x, v[0]);
    case kCommandAlpha:
      return e.SetAlpha(v[0]);
    case kCommandVisible:
      return e.SetVisible(c.mu8_Flag != 0);
    case kCommandRotation:
      return e.SetRotation(v[0]);
    case kCommandBlendMode:
      // A negative mode would turn into a huge one in the cast: -1 becomes 4294967295.
      return c.mi32_Number < 0 ? plyx::PlyxResult::kBadArgument : e.SetBlendMode(static_cast<uint32_t>(c.mi32_Number));
    case kCommandColorTransform:
      return e.SetColorTransform(v, v + 4);
    case kCommandText:
      return e.SetText(text);
    case kCommandGotoFrame:
      return e.GotoFrame(c.mi32_Number, c.mu8_Flag != 0);
    case kCommandGotoLabel:
      return e.GotoLabel(text, c.mu8_Flag != 0);
    case kCommandCallNumber:
      // The number is stored as a float, so whole numbers are exact up to 16777216; 16777217
      // arrives as 16777216.
      return e.CallFunction(text, static_cast<double>(v[0]));
    case kCommandCallText:
      return e.CallFunction(text, c.mp_Argument != nullptr ? c.mp_Argument : u"");
    case kCommandCallBoolean:
      return e.CallFunction(text, c.mu8_Flag != 0);
    default:
      return plyx::PlyxResult::kBadArgument;
  }
}

int32_t Player::SetElementText(int32_t index, const char16_t* text) {
  MovieElement* element = GetElement(index);
  return element != nullptr ? element->m_Element.SetText(text != nullptr ? text : u"") : plyx::PlyxApiElement::kInvalid;
}

int32_t Player::ElementGotoFrame(int32_t index, int32_t frame, bool play) {
  MovieElement* element = GetElement(index);
  return element != nullptr ? element->m_Element.GotoFrame(frame, play) : plyx::PlyxApiElement::kInvalid;
}

int32_t Player::ElementGotoLabel(int32_t index, const char16_t* label, bool play) {
  MovieElement* element = GetElement(index);
  return element != nullptr ? element->m_Element.GotoLabel(label != nullptr ? label : u"", play)
                            : plyx::PlyxApiElement::kInvalid;
}

// The arguments lie in one block of fixed slots, each kEventSlotChars units long: argument 2
// starts at firstArgument + 2 * kEventSlotChars. With a count of 0 firstArgument is not looked at.
int32_t Player::CallEventNow(const char16_t* name, uint32_t count, const char16_t* firstArgument) {
  std::vector<const char16_t*> arguments(count);
  for (uint32_t i = 0; i < count; ++i) arguments[i] = firstArgument + i * kEventSlotChars;
  return CallEvent(name, count, arguments.data());
}

// Turns a load down when the url names an open resource stream with the jpg extension; in other
// cases the caller's decision stands.
bool Player::FilterExternalLoad(bool load, const char* url) {
  MovieManager* manager = MovieManager::Get();
  ResourceStream* stream = manager != nullptr ? manager->GetStreams().FindByName(url) : nullptr;
  if (stream != nullptr && stream->IsOpen() && StreamRegistry::HasExtension(url, "jpg")) return false;
  return load;
}

uint32_t Player::Execute(DeferredCall* record) { return InputForwarder::Execute(record); }

void Player::Discard(DeferredCall* record) { InputForwarder::Discard(record); }

// The same split as in Load: a world-projected movie has kWorldSize on both sides whatever the
// display.
void Player::GetTextureSize(uint32_t* width, uint32_t* height) const {
  const bool world = (Flags() & kPlayerMain) == 0;
  *width = world ? kWorldSize : mu16_Width;
  *height = world ? kWorldSize : mu16_Height;
}

void Player::GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const {
  uint32_t w = 0, h = 0;
  GetTextureSize(&w, &h);
  *x = 0;
  *y = 0;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
}

bool Player::GetBackgroundColor(uint8_t rgba[4]) const {
  // The library's accessor takes the player's lock; it changes nothing.
  return const_cast<Player*>(this)->PlyxApiPlayer::GetBackgroundColor(rgba) == 0;
}

// The tops of the drawing context's stacks: the player library sets them
// on its host for every shape it draws (the identity outside a render).
void Player::GetObjectMatrix(mth::Matrix44& out) const {
  // Set first so that the result is defined without a host.
  out = mth::Matrix44::Identity();
  if (mp_Host) mp_Host->GetTransform(out.m);
}

void Player::GetTextureMatrix(mth::Matrix44& out) const {
  out = mth::Matrix44::Identity();
  if (mp_Host) mp_Host->GetTextureTransform(out.m);
}

}  // namespace Plyx
