/*
 * Turns text keys into strings a movie can show, and passes calls made by a movie on to scripts in
 * the world. Translation needs an owner from SetOwner; Translate then looks the key up, through a
 * script object when one could be made and otherwise in the owner's text lists, where it fills the
 * #n# placeholders itself. Calls take two steps: OnCall queues a parsed event under a lock, and
 * DispatchQueued later raises it on the scripts of the listening objects.
 */
#include "ui/movietext.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/services/dialog.h"
#include "script/librarymanager.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"
#include "ui/scriptdataobject.h"
#include "world/gao.h"
#include "world/text.h"

namespace Plyx {

namespace {

constexpr uint32_t kScriptModifierKind = 0;

std::string Narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out.push_back(static_cast<char>(unit & 0xFF));
  return out;
}

bool StartsWithDigit(const std::u16string& text) { return !text.empty() && text[0] >= u'0' && text[0] <= u'9'; }

}  // namespace

MovieTextTranslator::~MovieTextTranslator() { delete mp_ScriptData; }

void MovieTextTranslator::CreateScriptData() {
  // The flag goes up before the attempt, so a failed one is not repeated at the next SetOwner;
  // mp_ScriptData then stays null and LookUp goes to FindText.
  mb_HasScriptData = true;
  auto* object = new (std::nothrow) ui::ScriptDataObject;
  if (object == nullptr) return;
  object->SetModelName((script::AILibraries_FirstName() + "::PlyxLocalizer").c_str());
  // Without a model that makes an instance the text lists are asked
  // directly.
  if (object->GetInstance() == nullptr) {
    delete object;
    return;
  }
  mp_ScriptData = object;
}

uint32_t MovieTextTranslator::SetOwner(Gao* owner) {
  if (!mb_HasScriptData) CreateScriptData();
  if (owner == nullptr) return 0;
  mp_Owner = owner;
  return 1;
}

// Multiplies by 65599 and adds, wrapping at 32 bits: "AB" gives 65 * 65599 + 66 = 4264001. The
// text lists are searched by this number, so it must stay the function their entries are filed
// under.
uint32_t MovieTextTranslator::HashKey(const std::u16string& key) {
  uint32_t h = 0;
  for (char16_t unit : key) h = h * 65599u + unit;
  return h;
}

bool MovieTextTranslator::FindText(uint32_t hash, std::u16string* text) {
  dialog::ServicesInterface* dialogs = dialog::g_pServices.Get();
  if (dialogs == nullptr || mp_Owner == nullptr) return false;
  // A key's text is the entry filed under the key's hash in the owner's
  // text lists, in their order: its first text in the current language.
  const int32_t language = languages::GetTextLanguage();
  const uint32_t lists = mp_Owner->CountModifiersOfKind(Modifier_TXT::kKind);
  for (uint32_t n = 0; n < lists; ++n) {
    auto* list = static_cast<Modifier_TXT*>(mp_Owner->GetModifier(Modifier_TXT::kKind, n));
    big::Key keys[4] = {};
    if (list == nullptr || dialogs->GetTextList(&list->m_Dialogs, hash, keys) == 0) continue;
    uint32_t length = 0;
    const char16_t* found = dialogs->GetText(keys[0], language, &length);
    // A list may know the hash and still lack a text in this language; the next list then gets its
    // turn.
    if (found == nullptr) continue;
    text->assign(found, length);
    return true;
  }
  return false;
}

int32_t MovieTextTranslator::LookUp(const std::u16string& key, const std::vector<std::u16string>& arguments,
                                    std::u16string* text) {
  // Checked before the script object too: without a text list on the owner, no key is found either
  // way.
  if (mp_Owner == nullptr || mp_Owner->CountModifiersOfKind(Modifier_TXT::kKind) == 0) return kNotFound;
  if (mp_ScriptData != nullptr) {
    std::vector<const char16_t*> pointers;
    pointers.reserve(arguments.size());
    for (const std::u16string& argument : arguments) pointers.push_back(argument.c_str());
    const char16_t* found = mp_ScriptData->Translate(key.c_str(), static_cast<uint32_t>(pointers.size()),
                                                     pointers.empty() ? nullptr : pointers.data());
    if (found == nullptr) return kNotFound;
    text->assign(found);
    return kOk;
  }
  return FindText(HashKey(key), text) ? kOk : kNotFound;
}

// Replaces #n# by argument n, counted from 0: "#0# of #1#" with "3" and "10" becomes "3 of 10".
// kOk means that each argument was used exactly once; the text is rewritten even when the result
// is a mismatch.
int32_t MovieTextTranslator::FillPlaceholders(std::u16string* text, const std::vector<std::u16string>& arguments) {
  int32_t result = kOk;
  std::vector<bool> used(arguments.size(), false);
  size_t replacements = 0;
  std::u16string out;
  size_t copied = 0;
  size_t at = text->find(u'#');
  while (at != std::u16string::npos) {
    const size_t close = text->find(u'#', at + 1);
    if (close == std::u16string::npos) break;
    const std::u16string inner = text->substr(at + 1, close - at - 1);
    if (inner.find(u' ') != std::u16string::npos) {
      // Not a placeholder: the search goes on from the next '#'.
      at = close;
      continue;
    }
    uint32_t index = 0;
    for (char16_t unit : inner) {
      const char c = static_cast<char>(unit & 0xFF);
      if (c < '0' || c > '9') break;
      index = index * 10 + static_cast<uint32_t>(c - '0');
      // Stopping above 0xFFFFFF keeps a long run of digits from wrapping round 32 bits to a small
      // index that looks valid.
      if (index > 0xFFFFFF) break;
    }
    out.append(*text, copied, at - copied);
    if (index < arguments.size() && !arguments[index].empty()) {
      const std::u16string& argument = arguments[index];
      // An argument that starts with a digit is inserted as it is; another one is taken as a text
      // key and translated, without filling placeholders in its own text.
      if (StartsWithDigit(argument)) {
        out += argument;
      } else {
        std::u16string translated;
        result = LookUp(argument, {argument}, &translated);
        out += result == kOk ? translated : argument + u"_NOT_FOUND";
      }
      used[index] = true;
      ++replacements;
    } else {
      result = kArgumentMismatch;
      out.append(*text, at, close - at + 1);
    }
    copied = close + 1;
    at = text->find(u'#', copied);
  }
  out.append(*text, copied, std::u16string::npos);
  *text = std::move(out);
  if (replacements != arguments.size()) result = kArgumentMismatch;
  for (bool u : used)
    if (!u) result = kArgumentMismatch;
  return result;
}

// The sink gets a text in either case, so a missing key shows up as the key with NOT FOUND behind
// it. The script object was handed the arguments in LookUp, hence placeholders are filled here
// only without it.
int32_t MovieTextTranslator::Translate(const std::u16string& key, const std::vector<std::u16string>& arguments,
                                       TextSink& sink) {
  std::u16string text;
  int32_t result = LookUp(key, arguments, &text);
  if (result < 0)
    text = key + u" NOT FOUND";
  else if (!arguments.empty() && mp_ScriptData == nullptr)
    result = FillPlaceholders(&text, arguments);
  sink.SetText(text);
  return result;
}

// Arguments 0 to 4 become integers and 5 to 9 floats, so argument 7 lands in maf_Float[2]; later
// ones are dropped. Missing entries stay 0 from the memset, and text that is no number parses as 0
// too.
MovieCallEvent MovieCallHandler::BuildEvent(const std::vector<std::u16string>& arguments) {
  MovieCallEvent event;
  std::memset(&event, 0, sizeof(event));
  for (size_t i = 0; i < arguments.size() && i < 10; ++i) {
    const std::string text = Narrow(arguments[i]);
    if (i < 5)
      event.mai32_Int[i] = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    else
      event.maf_Float[i - 5] = std::strtof(text.c_str(), nullptr);
  }
  return event;
}

int32_t MovieCallHandler::OnCall(uint32_t playerSlot, const std::vector<std::u16string>& arguments) {
  const MovieCallEvent event = BuildEvent(arguments);
  std::lock_guard<std::mutex> hold(m_Lock);
  m_Queue.push_back({playerSlot, event});
  return 0;
}

size_t MovieCallHandler::QueuedCount() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Queue.size();
}

void MovieCallHandler::DispatchQueued(MovieManager& manager) {
  std::vector<Queued> calls;
  {
    // Swapping the queue out lets the callbacks run without the lock. std::mutex is not recursive,
    // so a callback that led back to OnCall could otherwise hang; a call it queues waits for the
    // next dispatch.
    std::lock_guard<std::mutex> hold(m_Lock);
    calls.swap(m_Queue);
  }
  for (Queued& call : calls) {
    const std::vector<Modifier_PLX*>* listeners = manager.FindPlayerModifiers(manager.GetPlayer(call.mu32_Player));
    if (listeners == nullptr) continue;
    // Copied: a script callback may change the player's listeners.
    const std::vector<Modifier_PLX*> modifiers = *listeners;
    for (Modifier_PLX* modifier : modifiers) {
      Gao* object = modifier->GetOwnerGao();
      if (object == nullptr) continue;
      // Set anew for each listener, as one event goes to several objects in turn and names the one
      // it is raised on.
      call.m_Event.m_Object = script::ToWord(object);
      const uint32_t scripts = object->CountModifiersOfKind(kScriptModifierKind);
      for (uint32_t n = 0; n < scripts; ++n)
        if (Modifier* script = object->GetModifier(kScriptModifierKind, n))
          script->RaiseCallbacks(kCallEventKey, &call.m_Event);
    }
  }
}

int32_t MovieCallHandler::OnQueryValue(TextSink& sink) {
  sink.SetText(u"OutputValue");
  return 0;
}

}  // namespace Plyx
