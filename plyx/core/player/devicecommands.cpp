/*
 * Runs device commands by name: RunDeviceCommand looks the name up in a sorted table and switches
 * on the resulting Command. Date and time answers come straight back as the integer result, while
 * texts, whether converted here or answered by the host, go through StoreOutput into a variable
 * the movie names. The "get" command alone depends on the host's options. Apart from the player's
 * vibration state and those output variables, nothing is stored here.
 */
#include "plyx/core/player/devicecommands.h"

#include <cstdlib>

#include "plyx/classes/natives/datenatives.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/conversions.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {

namespace {

// kUnsupported, kGetVars and kGeneralUnanswered all end in -1; the separate names only sort the
// table's entries into groups.
enum class Command {
  kUnsupported,
  kEscape,
  kUnescape,
  kBacklight,
  kDateDay,
  kDateMonth,
  kDateWeekday,
  kDateYear,
  kTimeHours,
  kTimeMinutes,
  kTimeSeconds,
  kZoneOffset,
  kFocusRectColor,
  kStartVibrate,
  kStopVibrate,
  kGet,
  kGetVars,
  kGeneralUnanswered,
};

struct Entry {
  const char* name;
  Command command;
};

// Sorted by name without letter case: looked up by binary search.
constexpr Entry kCommands[] = {
    {"escape", Command::kEscape},
    {"extendbacklightduration", Command::kBacklight},
    {"fullscreen", Command::kUnsupported},
    {"get", Command::kGet},
    {"getactionscripttime", Command::kGeneralUnanswered},
    {"getbatterylevel", Command::kUnsupported},
    {"getcallerinfo", Command::kUnsupported},
    {"getdateday", Command::kDateDay},
    {"getdatemonth", Command::kDateMonth},
    {"getdateweekday", Command::kDateWeekday},
    {"getdateyear", Command::kDateYear},
    {"getdevice", Command::kUnsupported},
    {"getdeviceid", Command::kUnsupported},
    {"getframetime", Command::kGeneralUnanswered},
    {"getfreeplayermemory", Command::kUnsupported},
    {"getjpegdecodingtime", Command::kGeneralUnanswered},
    {"getkeypressduration", Command::kUnsupported},
    {"getlanguage", Command::kUnsupported},
    {"getlocalelongdate", Command::kGeneralUnanswered},
    {"getlocaleshortdate", Command::kGeneralUnanswered},
    {"getlocaletime", Command::kGeneralUnanswered},
    {"getmaxbatterylevel", Command::kUnsupported},
    {"getmaxsignallevel", Command::kUnsupported},
    {"getmaxvolumeLevel", Command::kUnsupported},
    {"getmobilecarriercode", Command::kGeneralUnanswered},
    {"getmobilenetworkcode", Command::kGeneralUnanswered},
    {"getnetworkconnectionname", Command::kGeneralUnanswered},
    {"getnetworkconnectstatus", Command::kUnsupported},
    {"getnetworkgeneration", Command::kUnsupported},
    {"getnetworkname", Command::kGeneralUnanswered},
    {"getnetworkrequeststatus", Command::kUnsupported},
    {"getnetworkstatus", Command::kUnsupported},
    {"getplatform", Command::kUnsupported},
    {"getpowersource", Command::kUnsupported},
    {"getrenderingtime", Command::kGeneralUnanswered},
    {"getsignallevel", Command::kUnsupported},
    {"getsoftkeylocation", Command::kUnsupported},
    {"gettimehours", Command::kTimeHours},
    {"gettimeminutes", Command::kTimeMinutes},
    {"gettimeseconds", Command::kTimeSeconds},
    {"gettimezoneoffset", Command::kZoneOffset},
    {"gettotalplayermemory", Command::kUnsupported},
    {"getvars", Command::kGetVars},
    {"getvolumelevel", Command::kUnsupported},
    {"quit", Command::kUnsupported},
    {"resetsoftkeys", Command::kUnsupported},
    {"retrievefocus", Command::kGeneralUnanswered},
    {"savefocus", Command::kGeneralUnanswered},
    {"send", Command::kUnsupported},
    {"set", Command::kUnsupported},
    {"setfocusrectcolor", Command::kFocusRectColor},
    {"setinputtexttype", Command::kUnsupported},
    {"setquality", Command::kUnsupported},
    {"setsoftkeys", Command::kUnsupported},
    {"setvars", Command::kUnsupported},
    {"startvibrate", Command::kStartVibrate},
    {"stopvibrate", Command::kStopVibrate},
    {"unescape", Command::kUnescape},
};
// This guards the number of entries, not their order. A new entry has to go in at its sorted
// place, or Lookup may miss it and others.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 58);

// Both bounds are inclusive and signed, because high becomes -1 for a name that sorts before the
// first entry. Looking up "quit" probes entries 28, 43, 50, 46 and then 44, where it is found.
Command Lookup(const char* name) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(sizeof(kCommands) / sizeof(kCommands[0])) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t order = PlyxStr::CompareNoCase(name, kCommands[middle].name);
    if (order == 0) return kCommands[middle].command;
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return Command::kUnsupported;
}

// Letters and digits stay; every other byte becomes %XX.
char* EscapeBytes(MemContext* context, const char* text) {
  const size_t length = PlyxStr::Length(text);
  // In the worst case each byte becomes three, plus the terminator: "a b" gets 10 bytes and uses 6
  // for "a%20b". The caller frees the result with PlyxMem::FreeEntry.
  auto* out = static_cast<char*>(MemContext::Alloc(context, length * 3 + 1));
  if (!out) return nullptr;
    char* w = out;
  for (const char* r = text; *r; ++r) {
    const auto c = static_cast<uint8_t>(*r);
    if ((PlyxStr::IsAlpha(c) || (c >= '0' && c <= '9'))) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = PlyxStr::HexDigitChar(c >> 4);
      *w++ = PlyxStr::HexDigitChar(c & 15);
    }
  }
  *w = 0;
  return out;
}

// "%" and two hexadecimal digits give one byte; everything else stays.
char* UnescapeBytes(MemContext* context, const char* text) {
  const size_t length = PlyxStr::Length(text);
  // Decoding never lengthens a text, so the input's own size is enough. The caller frees this
  // buffer too.
  auto* out = static_cast<char*>(MemContext::Alloc(context, length + 1));
  if (!out) return nullptr;
  char* w = out;
  for (const char* r = text; *r; ++r) {
    // Each digit is looked at only after the character before it was accepted, so a "%" at the end
    // does not read past the terminator. "%41" gives byte 4 * 16 + 1 = 65, while "%4" and "%zz"
    // are copied unchanged.
    const int32_t high = r[0] == '%' && r[1] ? PlyxStr::HexDigitValue(static_cast<uint8_t>(r[1])) : -1;
    const int32_t low = high >= 0 && r[2] ? PlyxStr::HexDigitValue(static_cast<uint8_t>(r[2])) : -1;
    if (low >= 0) {
      *w++ = static_cast<char>(high * 16 + low);
      // The loop's own step passes the third character.
      r += 2;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
  return out;
}

// A base-10 integer at the start of the text, with an optional '-'.
bool LeadingInteger(const char* text, int64_t* value) {
  const char* r = text;
  const bool negative = *r == '-';
  if (negative) ++r;
  if (*r < '0' || *r > '9') return false;
  int64_t v = 0;
  for (; *r >= '0' && *r <= '9'; ++r) {
    // Once v reaches 2^40 further digits are passed over, which keeps it far from 64-bit overflow.
    // The sign stays right, but the value of a very long number is then only a lower bound of its
    // size.
    if (v < (int64_t{1} << 40)) v = v * 10 + (*r - '0');
  }
  *value = negative ? -v : v;
  return true;
}

// Stores a text in the variable the output argument names, seen from the
// calling clip: false when its target does not resolve.
bool StoreOutput(PlayerCore* player, SpriteInstance* caller, const char* variable, const char* text) {
  const char* name = nullptr;
  // The argument may carry a target path before the variable's name; a path with no name after it
  // is refused just like a target that does not resolve.
  SpriteInstance* target = SplitTargetAndName(player, caller, variable, &name);
  if (!target || !name || !*name) return false;
  ScriptAtom* atom = player->InternAtom(name);
  if (!atom) return false;
  ScriptValue value;
  value.SetChars(player->Context(), text);
  target->Object()->DefineByAtom(atom, value, true, 0, false);
  value.Clear();
  return true;
}

int32_t StoreConverted(PlayerCore* player, SpriteInstance* caller, const char* const* args, uint32_t count,
                       bool escape) {
  // Three outcomes are kept apart: 0 for a wrong argument count or no memory, -1 when the output
  // variable cannot be set, and 1 on success.
  if (count != 2) return 0;
  MemContext* context = player->Context();
  char* text = escape ? EscapeBytes(context, args[0]) : UnescapeBytes(context, args[0]);
  if (!text) return 0;
  const bool stored = StoreOutput(player, caller, args[1], text);
  PlyxMem::FreeEntry(text);
  return stored ? 1 : -1;
}

// The host answers "get": every argument but the output variable's name,
// which must not be empty.
int32_t AskHost(PlayerCore* player, SpriteInstance* caller, const char* const* args, uint32_t count) {
  // The last argument is the destination and is not sent: with three arguments the host sees two,
  // and the answer goes to the variable named by args[2].
  if (count == 0 || !args[count - 1] || !*args[count - 1]) return -1;
  // Zeroed first, so a host that writes nothing leaves an empty answer, which is not stored.
  char answer[kDeviceResultSize] = {};
  const int32_t result =
      PlyxPort::FSCommand2CallWithResult(player->GetHostContext(), count - 1, args, answer, sizeof(answer));
  // A host may fill the whole buffer; the last byte is given up so that the text always ends.
  answer[sizeof(answer) - 1] = 0;
  // The host's own result is passed on unless a non-empty answer could not be stored.
  if (result > 0 && answer[0] && !StoreOutput(player, caller, args[count - 1], answer)) return -1;
  return result;
}

}  // namespace

int32_t RunDeviceCommand(PlayerCore* player, SpriteInstance* caller, const char* name, const char* const* args,
                         uint32_t count) {
  if (!player || !name) return -1;
  const Command command = Lookup(name);
  const HostContext* host = player->GetHostContext();
  const bool general = host && (host->options & HostContext::kDeviceCommands) != 0;
  switch (command) {
    case Command::kEscape:
    case Command::kUnescape:
      return StoreConverted(player, caller, args, count, command == Command::kEscape);
    case Command::kBacklight: {
      int64_t value = 0;
      // No setting changes here: a first argument starting with a negative integer, such as "-1",
      // gives 0, and anything else, or no argument, gives -1.
      return count >= 1 && LeadingInteger(args[0], &value) && value < 0 ? 0 : -1;
    }
    case Command::kDateDay:
    case Command::kDateMonth:
    case Command::kDateWeekday:
    case Command::kDateYear:
    case Command::kTimeHours:
    case Command::kTimeMinutes:
    case Command::kTimeSeconds:
    case Command::kZoneOffset: {
      const double utc = Date::Now(player);
      const double local = Date::LocalTime(player, utc);
      // The sign is reversed from local minus UTC: a clock two hours ahead of UTC differs by 120
      // minutes and is reported as -120.
      if (command == Command::kZoneOffset) return -TruncateToInt32((local - utc) / 60000.0);
      const Date::Fields f = Date::FieldsOf(local);
      switch (command) {
        case Command::kDateDay: return f.date;
        // The month goes out one higher than Fields holds it, so a stored 0 is reported as 1.
        case Command::kDateMonth: return f.month + 1;
        case Command::kDateWeekday: return f.weekDay;
        case Command::kDateYear: return static_cast<int32_t>(f.year);
        case Command::kTimeHours: return f.hours;
        case Command::kTimeMinutes: return f.minutes;
        default: return f.seconds;
      }
    }
    case Command::kFocusRectColor: {
      int64_t value = 0;
      if (count != 3) return -1;
      // Only the form is checked: all three arguments must start with an integer. The numbers are
      // neither range-checked nor kept.
      for (uint32_t i = 0; i < 3; ++i) {
        if (!LeadingInteger(args[i], &value)) return -1;
      }
      return 1;
    }
    case Command::kStartVibrate:
    case Command::kStopVibrate:
      player->SetVibrating(command == Command::kStartVibrate);
      return 1;
    case Command::kGet:
      // Without a host context, or with its kDeviceCommands option off, the host is not called at
      // all.
      return general ? AskHost(player, caller, args, count) : -1;
    case Command::kGetVars:
    case Command::kGeneralUnanswered:
    case Command::kUnsupported:
      return -1;
  }
  return -1;
}

}  // namespace plyx
