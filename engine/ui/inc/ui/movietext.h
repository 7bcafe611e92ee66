#pragma once
// The host services movies ask of the engine: the text translator turns a
// localisation key and its arguments into display text, and the call
// handler turns a movie's calls into script events of the objects that
// show the calling player.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "script/scriptword.h"

class Gao;
namespace ui {
class ScriptDataObject;
}  // namespace ui

namespace Plyx {

class MovieManager;

// Where a translation goes.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void SetText(const std::u16string& text) = 0;
};

class MovieTextTranslator {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kNotFound = -1;
  static constexpr int32_t kArgumentMismatch = -12;

  MovieTextTranslator() = default;
  MovieTextTranslator(const MovieTextTranslator&) = delete;
  MovieTextTranslator& operator=(const MovieTextTranslator&) = delete;
  virtual ~MovieTextTranslator();
  // The object whose text lists are consulted; 0 for none. The first call
  // makes the script localiser (see below), whatever the owner.
  uint32_t SetOwner(Gao* owner);
  Gao* GetOwner() const { return mp_Owner; }
  // The text of the key with its "#n#" placeholders filled from the
  // arguments; "<key> NOT FOUND" when the key has no text. With a script
  // localiser the localiser's text is taken as it is, arguments and all.
  int32_t Translate(const std::u16string& key, const std::vector<std::u16string>& arguments, TextSink& sink);

  // The scripts' localiser: a script data object of the model
  // "<first AI_LibrariesList library>::PlyxLocalizer", made by the first
  // SetOwner; null when no such model makes an instance.
  ui::ScriptDataObject* GetScriptData() const { return mp_ScriptData; }

  // The hash text lists file their texts under.
  static uint32_t HashKey(const std::u16string& key);

 protected:
  // The text of a hashed key in the owner's text lists: the first text, in
  // the current text language, of the entry whose id is the hash (found
  // through "dialog::Services"; nothing without it).
  virtual bool FindText(uint32_t hash, std::u16string* text);

 private:
  void CreateScriptData();
  int32_t LookUp(const std::u16string& key, const std::vector<std::u16string>& arguments, std::u16string* text);
  int32_t FillPlaceholders(std::u16string* text, const std::vector<std::u16string>& arguments);

  Gao* mp_Owner = nullptr;
  bool mb_HasScriptData = false;
  ui::ScriptDataObject* mp_ScriptData = nullptr;
};

// The event a movie call raises on script modifiers: words 0 to 4
// integers, 5 to 9 floats, 10 the listening object's script word.
struct MovieCallEvent {
  int32_t mai32_Int[5];
  float maf_Float[5];
  script::Word m_Object;
  uint32_t mau32_Unused[24];
};
static_assert(sizeof(MovieCallEvent) == 140, "the script side reads the event as 35 words");

class MovieCallHandler {
 public:
  // Script callback key of movie calls.
  static constexpr uint32_t kCallEventKey = 0x1CFFFF;

  // The event of a call's arguments: the first ten as integers and floats,
  // the rest ignored.
  static MovieCallEvent BuildEvent(const std::vector<std::u16string>& arguments);
  // Called on the render thread or the job worker: the event is queued
  // for the main thread. Always 0.
  int32_t OnCall(uint32_t playerSlot, const std::vector<std::u16string>& arguments);
  // Runs the queued calls on the main thread: every movie modifier that
  // shows the calling player raises the event on its owner's script
  // modifiers.
  void DispatchQueued(MovieManager& manager);
  size_t QueuedCount();
  // Any value asked for is "OutputValue".
  static int32_t OnQueryValue(TextSink& sink);
  static int32_t OnMessage() { return 0; }

 private:
  struct Queued {
    uint32_t mu32_Player;
    MovieCallEvent m_Event;
  };
  std::mutex m_Lock;
  std::vector<Queued> m_Queue;
};

}  // namespace Plyx
