// Imports from library movies: the wait for a library, the resolution that
// links the imported characters and queues the library's init actions for
// the importing movie, and the export lookup through the libraries.
#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/locationrecord.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

// Libraries may import from libraries; a chain longer than this (or a
// cycle) is never ready.
constexpr int32_t kMaxImportChain = 16;

bool FullyLoaded(const SpriteInstance* movie) {
  return movie->LoadComplete() || (movie->HeaderParsed() && movie->LengthPresent() >= movie->DeclaredLength());
}

bool ReadyWithin(SpriteInstance* movie, int32_t depth);

// Whether the awaited movie can be imported from now.
bool AwaitedReady(SpriteInstance* importer, SpriteInstance* awaited, int32_t depth) {
  if (!awaited) return false;
  if (awaited == importer) return importer->LoadComplete() || FullyLoaded(importer);
  return FullyLoaded(awaited) && ReadyWithin(awaited, depth + 1);
}

bool ReadyWithin(SpriteInstance* movie, int32_t depth) {
  if (depth > kMaxImportChain) return false;
  if (movie->AwaitedLevel() == SpriteInstance::kNotAwaiting) return true;
  return AwaitedReady(movie, movie->AwaitedMovie(), depth);
}

}  // namespace

// --- player -------------------------------------------------------------------------------

int32_t PlayerCore::RequestLibrary(const char* url) {
  if (!url || libraryCount_ >= INT32_MAX - kLibraryBase) return -1;
  LoadRequest* r = LoadRequest::Create(this);
  if (!r) return -1;
  const int32_t number = kLibraryBase + libraryCount_;
  r->url = PlyxStr::Duplicate(context_, url);
  if (!r->url) {
    LoadRequest::Destroy(r);
    return -1;
  }
  r->target.SetNumber(context_, number);
  r->flags = LoadRequest::kHasTarget | LoadRequest::kLibrary;
  r->context = currentContext_;
  if (r->context) r->context->AddRef();
  if (!QueueRequest(r)) return -1;
  ++libraryCount_;
  return number;
}

SpriteInstance* PlayerCore::FindRootByNumber(int32_t number) const {
  for (SpriteInstance* r = levels_; r; r = r->NextLevel())
    if (r->Level() == number && r->IsLibrary() == (number >= kLibraryBase)) return r;
  return nullptr;
}

SpriteInstance* PlayerCore::FindRootByUrl(const char* url) const {
  if (!url) return nullptr;
  for (SpriteInstance* r = levels_; r; r = r->NextLevel())
    if (r->IsLibrary() && r->Url() && std::strcmp(r->Url(), url) == 0) return r;
  return nullptr;
}

bool PlayerCore::SetLanguageCode(const char* code) {
  if (languageCode_) PlyxMem::FreeEntry(languageCode_);
  languageCode_ = code ? PlyxStr::Duplicate(context_, code) : nullptr;
  return !code || languageCode_;
}

// --- importing root -----------------------------------------------------------------------

bool SpriteInstance::SetUrl(const char* url) {
  if (url_) PlyxMem::FreeEntry(url_);
  url_ = url ? PlyxStr::Duplicate(player_->Context(), url) : nullptr;
  return !url || url_;
}

void SpriteInstance::ReadAllFrames() {
  while (!player_->ScriptsAborted() && ProcessTag() == 0) {
  }
}

void SpriteInstance::ReadImports() {
  const int32_t bodyStart = reader_.position;
  const char* url = reader_.ReadText();
  if (reader_.overrun || !url || awaitedLevel_ != kNotAwaiting) return;
  importBody_ = bodyStart;
  importEnd_ = reader_.tagEnd;
  StringBuffer resolved(player_->Context());
  player_->ResolveRelativeUrl(&resolved, url);
  // The movie itself, or a library already requested from that url, is
  // awaited; displayed levels are never used as libraries, since scripts
  // may unload them while links point into their dictionaries.
  SpriteInstance* known = url_ && std::strcmp(url_, resolved.Data()) == 0
                              ? this
                              : player_->FindRootByUrl(resolved.Data());
  if (known) {
    awaitedLevel_ = known == this ? kAwaitingSelf : known->Level();
    return;
  }
  if (reader_.ReadU8() == 0) {
    // Nothing will be loaded: nothing is awaited and nothing imported.
    importBody_ = -1;
    return;
  }
  // The request resolves the url as every load does.
  const int32_t number = player_->RequestLibrary(url);
  awaitedLevel_ = number >= 0 ? number : kNotAwaiting;
  if (number < 0) importBody_ = -1;
}

SpriteInstance* SpriteInstance::AwaitedMovie() {
  if (awaitedLevel_ == kAwaitingSelf) return this;
  return awaitedLevel_ == kNotAwaiting ? nullptr : player_->FindRootByNumber(awaitedLevel_);
}

bool SpriteInstance::IsReadyToRead() {
  if (resolvingImports_) return false;
  if (awaitedLevel_ == kNotAwaiting) return true;
  SpriteInstance* awaited = AwaitedMovie();
  if (!AwaitedReady(this, awaited, 0)) return false;
  StartImportResolution(awaited);
  return !resolvingImports_;
}

void SpriteInstance::StartImportResolution(SpriteInstance* library) {
  // While the player shuts down the resolution never runs: the movie
  // keeps waiting.
  resolvingImports_ = true;
  if (player_->PauseFlags() & PlayerCore::kDestroying) return;
  resolvingImports_ = false;
  ResolveImports(library);
}

void SpriteInstance::ResolveImports(SpriteInstance* library) {
  bool linked = false;
  if (library && importBody_ >= 0 && importEnd_ <= lengthPresent_) {
    if (library != this) library->ReadAllFrames();
    TagReader r;
    r.data = reader_.data;
    r.upperLimit = importEnd_;
    r.position = importBody_;
    r.tagStart = importBody_;
    r.tagEnd = importEnd_;
    r.tagCode = 71;
    r.ReadText();
    r.Skip(2);
    const int32_t count = r.ReadU16();
    for (int32_t i = 0; i < count && !r.overrun; ++i) {
      const uint16_t id = r.ReadU16();
      const char* name = r.ReadText();
      if (r.overrun || !name) break;
      // The movie's own definitions win over imports.
      bool defined = false;
      for (CharacterDef* d = dictionary_[id & (kBuckets - 1)]; d; d = d->next) defined |= d->id == id;
      if (defined) continue;
      CharacterDef* exported = FollowImportLinks(library->FindExport(name));
      if (!exported || !exported->owner) continue;
      CharacterDef* link = DefineCharacter(id);
      if (!link) continue;
      link->kind = kCharImportLink;
      link->tagCode = 71;
      link->data = reinterpret_cast<const uint8_t*>(exported);
      linked = true;
      if (library != this) QueueLibraryInitActions(library);
      // The importing movie exports the name itself, so it can attach it.
      if (!FindExport(name)) link->exportName = PlyxStr::Duplicate(player_->Context(), name);
    }
  }
  if (linked && library && exporterMode_ >= 2) PlyxPort::ImportsResolved(player_->GetHostContext(), this, library);
  awaitedLevel_ = kNotAwaiting;
  importBody_ = -1;
}

void SpriteInstance::QueueLibraryInitActions(SpriteInstance* library) {
  for (LibraryLink* l = libraries_; l; l = l->next)
    if (l->library == library) return;
  auto* link = static_cast<LibraryLink*>(MemContext::Alloc(player_->Context(), sizeof(LibraryLink)));
  if (!link) return;
  link->library = library;
  link->next = libraries_;
  libraries_ = link;
  // Every DoInitAction of the library runs once for this movie.
  TagReader scan;
  scan.data = library->reader_.data;
  scan.upperLimit = library->lengthPresent_;
  scan.position = library->firstTag_;
  while (scan.position < library->lengthPresent_) {
    const int32_t code = scan.ReadTagHeader(library->lengthPresent_);
    if (code == TagReader::kNeedMore || code == TagReader::kBadData) {
      // Every byte has arrived: a tag that does not fit is damage.
      library->Player()->AbortScripts();
      return;
    }
    if (code == 0) return;
    if (code == 59 && scan.Left() >= 2) {
      scan.Skip(2);
      if (!Queue(&initActions_, scan.data + scan.position, scan.tagEnd - scan.position)) return;
    }
    scan.position = scan.tagEnd;
  }
}

CharacterDef* SpriteInstance::FindExport(const char* name) const { return FindExportWithin(name, 0); }

CharacterDef* SpriteInstance::FindExportFrom(const SpriteInstance* sprite, const char* name) {
  const SpriteInstance* movie = sprite ? sprite->Root() : nullptr;
  if (!movie) return nullptr;
  if (CharacterDef* d = movie->FindExport(name)) return d;
  if (!movie->IsLibrary()) return nullptr;
  // A library symbol's instance also sees the movie that displays it.
  for (const DisplayNode* n = sprite->Node(); n; n = n->parent)
    if (n->sprite && !n->sprite->Root()->IsLibrary()) return n->sprite->Root()->FindExport(name);
  return nullptr;
}

CharacterDef* SpriteInstance::FindExportWithin(const char* name, int32_t depth) const {
  if (!name || depth > kMaxImportChain) return nullptr;
  for (CharacterDef* head : dictionary_)
    for (CharacterDef* d = head; d; d = d->next)
      if (d->exportName && PlyxStr::CompareNoCase(d->exportName, name) == 0) return d;
  for (LibraryLink* l = libraries_; l; l = l->next)
    if (CharacterDef* d = l->library->FindExportWithin(name, depth + 1)) return d;
  return nullptr;
}

void SpriteInstance::ReleaseImports() {
  while (libraries_) {
    LibraryLink* next = libraries_->next;
    PlyxMem::FreeEntry(libraries_);
    libraries_ = next;
  }
  awaitedLevel_ = kNotAwaiting;
  importBody_ = -1;
  resolvingImports_ = false;
  if (url_) PlyxMem::FreeEntry(url_);
  url_ = nullptr;
}

}  // namespace plyx
