#include "plyx/host/movieinstance.h"

#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxclock.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

PlyxMovieInstance::PlyxMovieInstance(PlyxApiPlayerImpl* player, MemContext* memory)
    : player_(player), memory_(memory), releases_(memory), rootedValues_(memory), transfers_(memory) {
  holder_ = PlyxMovieHolder::Create(player);
  context_.port = this;
  context_.host = &timeHost_;
  context_.memContext = memory;
  releases_.Bind(player->Host(), nullptr, &player->VertexBufferBytes());
}

PlyxMovieInstance::~PlyxMovieInstance() {
  PlyxCallGuard guard(releases_);
  // Handles of this movie see it gone from now on.
  if (holder_) holder_->ClearOwner();
  for (uint32_t i = 0; i < rootedValues_.Count(); ++i) {
    if (PlyxApiValue* value = rootedValues_[i]) {
      value->~PlyxApiValue();
      PlyxMem::FreeEntry(value);
    }
  }
  rootedValues_.Clear();
  while (transfers_.Count()) EndTransfer(transfers_[0]);
  if (core_) {
    PlayerCoreHandle* core = core_;
    core_ = nullptr;
    releases_.BindCore(nullptr);
    PlayerCoreApi::Destroy(core);
  }
  if (holder_) holder_->Release();
  RefCounted::Assign(&source_, nullptr);
}

void PlyxMovieInstance::KeepSource(RefCounted* source) { RefCounted::Assign(&source_, source); }

bool PlyxMovieInstance::RootValue(PlyxApiValue* value) { return rootedValues_.Append(value); }

void PlyxMovieInstance::UnrootValue(PlyxApiValue* value) { rootedValues_.Remove(value); }

int32_t PlyxMovieInstance::ResultOfCoreKind(int32_t kind) {
  switch (kind & 0xFFFF) {
    case 0: return 0;
    case 1: return -2;
    case 2: return -7;
    case 3: return -8;
    case 4: return PlyxResult::kFatal;
    case 6: return -10;
    case 7: return -32;
    case 8: return -11;
    case 9: return -3;
    case 10: return -37;
    case 11: return -4;
    case 13: return -29;
    case 254: return 3;
    default: return -1;
  }
}

int32_t PlyxMovieInstance::MapStatus(int32_t status) {
  switch (status) {
    case 0: return 0;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return -1;
  }
}

int32_t PlyxMovieInstance::CreateCore(uint32_t flags) {
  Wrapped call(*this);
  core_ = PlayerCoreApi::Create(&context_, flags);
  if (!core_) return PlyxResult::kFailed;
  releases_.BindCore(core_);
  // The player's own sound kind, played by the host.
  static constexpr const char* kOwnSoundKind[] = {"audio/plyx"};
  if (pendingError_ >= 0 && !PlayerCoreApi::RegisterSoundKinds(core_, 1, kOwnSoundKind, true)) {
    return PlyxResult::kFailed;
  }
  return call.Result(0);
}

int32_t PlyxMovieInstance::LoadFromMemory(const uint8_t* data, uint32_t size, uint32_t option) {
  (void)option;
  if (!data) return PlyxResult::kBadArgument;
  Wrapped call(*this);
  const int32_t loaded = PlayerCoreApi::LoadMovie(core_, "", data, size);
  if (loaded == 1) {
    int32_t width = 0, height = 0;
    PlayerCoreApi::GetStageSize(core_, &width, &height);
    stageWidth_ = static_cast<uint16_t>(width);
    stageHeight_ = static_cast<uint16_t>(height);
  }
  return call.Result(loaded == 1 ? 0 : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::Advance(uint64_t delta, bool skip, uint32_t count) {
  // The core's arithmetic is done in SSE2 doubles on this platform: no x87
  // precision to set around the advance.
  (void)count;
  clock_ += delta;
  return Drive([&] { return PlayerCoreApi::Advance(core_, skip); });
}

int32_t PlyxMovieInstance::Flush() {
  return Drive([&] { return PlayerCoreApi::Flush(core_); });
}

template <typename Step>
int32_t PlyxMovieInstance::Drive(Step step) {
  Wrapped call(*this);
  const int32_t result = call.Result(MapStatus(step()));
  // The core's fatal error kind ends the player.
  if (pendingError_ == PlyxResult::kFatal) player_->Disable();
  return result;
}

int32_t PlyxMovieInstance::AdvanceFrame(uint64_t delta, uint32_t mode, uint32_t count) {
  PollTransfers();
  return Advance(delta, mode == 2, mode == 1 && count != 0 ? count : 1);
}

int32_t PlyxMovieInstance::Render() {
  PlyxCallGuard guard(releases_);
  Wrapped call(*this);
  return call.Result(MapStatus(PlayerCoreApi::Render(core_)));
}

int32_t PlyxMovieInstance::SetRenderSize(uint32_t width, uint32_t height) {
  if (width == 0 && height == 0) {
    width = stageWidth_;
    height = stageHeight_;
  }
  if (width > kMaxRenderSize) width = stageWidth_;
  if (height > kMaxRenderSize) height = stageHeight_;
  Wrapped call(*this);
  if (PlayerCoreApi::SetRenderSize(core_, static_cast<int32_t>(width), static_cast<int32_t>(height)) != 1) {
    return call.Result(PlyxResult::kFailed);
  }
  renderWidth_ = width;
  renderHeight_ = height;
  return call.Result(0);
}

int32_t PlyxMovieInstance::SetViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 >= x1 || y0 >= y1) {
    x0 = y0 = 0;
    x1 = stageWidth_;
    y1 = stageHeight_;
  }
  if (!core_ || !core_->Player()) return PlyxResult::kFailed;
  viewport_[0] = x0;
  viewport_[1] = y0;
  viewport_[2] = x1;
  viewport_[3] = y1;
  return 0;
}

int32_t PlyxMovieInstance::Play() {
  {
    Wrapped call(*this);
    PlayerCoreApi::Play(core_);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::Stop() {
  Wrapped call(*this);
  PlayerCoreApi::Pause(core_);
  return call.Result(0);
}

int32_t PlyxMovieInstance::KeyEvent(int32_t code, int32_t pressed, uint8_t modifiers) {
  if (code < 1 || code > 255) return PlyxResult::kBadArgument;
  int32_t delivered;
  {
    Wrapped call(*this);
    KeyRecord key = KeyRecord::Init(memory_);
    key.code = static_cast<uint32_t>(code) | uint32_t{modifiers} << 16;
    const uint16_t kind = pressed == 1 ? PlayerCoreApi::kKeyDown : pressed == 0 ? PlayerCoreApi::kKeyUp : 0;
    delivered = kind ? PlayerCoreApi::KeyEvent(core_, &key, kind) : 0;
    key.Release();
    if (delivered != 1) return call.Result(PlyxResult::kFailed);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::MouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks) {
  int16_t rect[4];
  player_->GetStageRect(rect);
  if (x < rect[0] || x >= rect[2] || y < rect[1] || y >= rect[3]) return PlyxResult::kOutside;
  if (button > 3 || clicks > 2) return PlyxResult::kBadArgument;
  static constexpr uint16_t kKinds[4] = {34, 33, 32, 35};
  const uint16_t coreKind = kind >= 0 && kind < 4 ? kKinds[kind] : 0;
  {
    Wrapped call(*this);
    if (PlayerCoreApi::MouseEvent(core_, button, clicks, x, y, coreKind) != 1) {
      return call.Result(PlyxResult::kFailed);
    }
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::CallFunction(const char16_t* name, uint32_t count, const char16_t* const* arguments) {
  if (!name || count > kMaxCallArguments) return PlyxResult::kBadArgument;
  for (uint32_t i = 0; i < count; ++i) {
    if (!arguments || !arguments[i]) return PlyxResult::kBadArgument;
  }
  char* strings[kMaxCallArguments + 1] = {};
  bool converted = true;
  for (uint32_t i = 0; i <= count && converted; ++i) {
    strings[i] = PlyxStr::WideToUtf8(memory_, i == 0 ? name : arguments[i - 1], false);
    converted = strings[i] != nullptr;
  }
  int32_t result = PlyxResult::kFailed;
  if (converted) {
    Wrapped call(*this);
    const int32_t answer = PlayerCoreApi::CallFunction(core_, count + 1, strings);
    result = call.Result(answer == 0 ? PlyxResult::kFailed : answer == 6 ? PlyxResult::kNotFound : 0);
  }
  for (char* s : strings) {
    if (s) PlyxMem::FreeEntry(s);
  }
  return result;
}

int32_t PlyxMovieInstance::SetVariable(const char16_t* name, const char16_t* value, SpriteInstance* clip) {
  if (!name || !value) return PlyxResult::kBadArgument;
  char* utf8Name = PlyxStr::WideToUtf8(memory_, name, false);
  char* utf8Value = utf8Name ? PlyxStr::WideToUtf8(memory_, value, false) : nullptr;
  int32_t stored = 1;
  {
    Wrapped call(*this);
    if (utf8Value) stored = PlayerCoreApi::SetVariable(core_, clip, utf8Name, utf8Value);
    if (utf8Name) PlyxMem::FreeEntry(utf8Name);
    if (utf8Value) PlyxMem::FreeEntry(utf8Value);
    if (stored != 0) return call.Result(PlyxResult::kFailed);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::GetVariableNumber(const char16_t* name, SpriteInstance* clip, double* out) {
  static constexpr int32_t kResults[6] = {0, PlyxResult::kFailed, PlyxResult::kWrongType, -17, -16,
                                          PlyxResult::kNoPlayer};
  Wrapped call(*this);
  const int32_t answer = PlayerCoreApi::GetVariable(core_, name, out, clip);
  return call.Result(answer >= 0 && answer <= 5 ? kResults[answer] : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::SetColorTransform(SpriteInstance* clip, const float add[4], const float multiply[4]) {
  if (!clip) return PlyxResult::kBadArgument;
  // The core keeps alpha first, then red, green and blue.
  static constexpr int kOrder[4] = {3, 0, 1, 2};
  uint32_t words[4];
  for (int c = 0; c < 4; ++c) {
    const int i = kOrder[c];
    const auto offset = static_cast<int16_t>(add[i] * 255.0f);
    const auto factor = static_cast<int16_t>(multiply[i] * 256.0f);
    words[c] = static_cast<uint32_t>(static_cast<uint16_t>(offset)) << 16 | static_cast<uint16_t>(factor);
  }
  Wrapped call(*this);
  return call.Result(PlayerCoreApi::SetColorTransform(core_, clip, words) == 0 ? 0 : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::GetColorTransform(SpriteInstance* clip, float add[4], float multiply[4]) {
  for (int i = 0; i < 4; ++i) {
    add[i] = 0.0f;
    multiply[i] = 1.0f;
  }
  int16_t values[8];
  Wrapped call(*this);
  if (PlayerCoreApi::GetColorTransform(core_, clip, values) != 0) return call.Result(PlyxResult::kFailed);
  static constexpr int kOrder[4] = {3, 0, 1, 2};
  for (int c = 0; c < 4; ++c) {
    multiply[kOrder[c]] = static_cast<float>(values[2 * c]) / 256.0f;
    add[kOrder[c]] = static_cast<float>(values[2 * c + 1]) * 0.003921569f;
  }
  return call.Result(0);
}

// ---- the core's port

void PlyxMovieInstance::ReportError(PlayerCore*, int32_t code) {
  const int32_t result = ResultOfCoreKind(code);
  if (result != 0) pendingError_ = result;
}

void PlyxMovieInstance::SetFrameInterval(HostContext*, int32_t) {}

int64_t PlyxMovieInstance::GetMilliseconds() {
  PlyxWallClock* clock = player_->WallClock();
  return clock ? clock->Milliseconds() : static_cast<int64_t>(PlyxClock::Milliseconds());
}

int64_t PlyxMovieInstance::GetTimeMs(HostContext*) { return static_cast<int64_t>(clock_ / 1000); }

bool PlyxMovieInstance::ConfirmAbortScript(PlayerCore*) { return true; }
void PlyxMovieInstance::ReleaseMovieBuffer(HostContext*, void*) {}
bool PlyxMovieInstance::HostHoldsMovie(HostContext*, SpriteInstance*) { return false; }
bool PlyxMovieInstance::HostBlocksMovie(HostContext*, SpriteInstance*) { return false; }
int32_t PlyxMovieInstance::HostCreateSound(HostContext*, const uint8_t*, int32_t, void**, SpriteInstance*) {
  return -3;  // no host sound
}
void PlyxMovieInstance::ReleaseSound(HostContext*, void*) {}
void* PlyxMovieInstance::NewHostArgList(HostContext*, int32_t) { return nullptr; }
void PlyxMovieInstance::SetHostListItem(void*, int32_t, const PlyxApiValue&) {}
void* PlyxMovieInstance::HostClassCreate(HostContext*, ScriptObject*, uint32_t, void*) { return nullptr; }
void PlyxMovieInstance::HostClassOp2(HostContext*, void*, uint32_t, void*) {}
const PlyxApiValue* PlyxMovieInstance::HostArgListResult(void*) { return nullptr; }
void PlyxMovieInstance::FreeHostArgList(void*) {}
void PlyxMovieInstance::HostClassOp1(HostContext*, void*) {}
int32_t PlyxMovieInstance::GetHostText(PlayerCore*, char*) { return 0; }
PlyxPool* PlyxMovieInstance::GetNamedPool(MemContext*, const char*, uint32_t, uint32_t) { return nullptr; }
void PlyxMovieInstance::OpenUrlInWindow(HostContext*, const char*, const char*, const char*, int32_t) {}

}  // namespace plyx

namespace plyx {

bool PlyxMovieInstance::StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) {
  (void)context;
  if (!open.url || open.postLength > 0) return false;
  PlyxHostServices* services = PlyxLib::HostServices();
  PlyxLoader* loader = services ? services->CreateByteLoader() : nullptr;
  if (!loader) return false;
  auto* transfer = static_cast<HostTransfer*>(MemContext::Alloc(context_.memContext, sizeof(HostTransfer)));
  char16_t* url = PlyxStr::Utf8ToWide(context_.memContext, open.url);
  const bool started = transfer && url && loader->Begin(url);
  PlyxStr::Free(context_.memContext, url);
  if (!started || !transfers_.Append(transfer)) {
    services->ReleaseByteLoader(loader);
    PlyxMem::FreeEntry(transfer);
    return false;
  }
  *transfer = HostTransfer{serial, loader, services, false};
  if (core_ && core_->Player()) core_->Player()->QueueTransferEvent(0xF001, serial, nullptr, 0);
  return true;
}

void PlyxMovieInstance::EndTransfer(HostTransfer* transfer) {
  transfers_.Remove(transfer);
  transfer->services->ReleaseByteLoader(transfer->loader);
  PlyxMem::FreeEntry(transfer);
}

void PlyxMovieInstance::CloseTransfer(HostContext* context, uint32_t serial) {
  (void)context;
  for (uint32_t i = 0; i < transfers_.Count(); ++i) {
    if (transfers_[i]->serial == serial) {
      EndTransfer(transfers_[i]);
      return;
    }
  }
}

void PlyxMovieInstance::PollTransfers() {
  HostPlayer* core = core_ ? core_->Player() : nullptr;
  if (!core) return;
  for (uint32_t i = 0; i < transfers_.Count(); ++i) {
    HostTransfer* transfer = transfers_[i];
    if (transfer->reported) continue;
    const int32_t state = transfer->loader->Poll();
    if (state != PlyxLoader::kDone && state != PlyxLoader::kFailed) continue;
    transfer->reported = true;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint8_t* owned = nullptr;
    const bool read = state == PlyxLoader::kDone &&
                      ReadLoaderBytes(transfer->loader, context_.memContext, &bytes, &size, &owned) == 0 &&
                      size <= 0x7FFFFFFFu;
    if (read) {
      core->QueueTransferEvent(0xF003, transfer->serial, bytes, static_cast<int32_t>(size));
      core->QueueTransferEvent(0xF006, transfer->serial, nullptr, 0);
    } else {
      core->QueueTransferEvent(0xF007, transfer->serial, nullptr, 0);
    }
    PlyxMem::FreeEntry(owned);
  }
}

}  // namespace plyx
