/*
 * Text helpers for matching, splitting, file name checks, hashing, and names that carry a key as a
 * caret and eight hex digits before the first dot. FormatKeyedName writes that form and
 * ParseKeyedName reads and strips it, so both must agree on mark, digit count and place.
 * KeyFromPath and HasKey run the parser on private copies. Work that ignores case folds whole
 * strings first and then uses the ordinary routines.
 */
#include "storage/names/stringtools.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/stream/memorystream.h"

namespace StringTools {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("StringTools::Implementation");

namespace {

constexpr char kForbidden[] = "\\/:*?\"<>|";
constexpr char kKeyMark = '^';
constexpr size_t kKeyDigits = 8;
constexpr size_t kMaxNameLength = 256;
constexpr size_t kHasKeyBuffer = 260;

// GetValidationMessage indexes this table directly with the result code, so the entries must
// follow the numeric order of the codes, with kNameValid as the last index.
const char* const kMessages[] = {
    "Invalid name : name is null",
    "Invalid name : name is empty",
    "Invalid name : name is too long",
    "Invalid name : name contains a forbidden character \\ / : * ? \" < > |",
    "Invalid name : blanks before or after the name",
    "Invalid name : name ends with a dot",
    "Valid name",
};

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
  // which bytes above 127 give where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsNameLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

bool Implementation::StartsWith(const std::string& text, const std::string& prefix) { return text.find(prefix) == 0; }

bool Implementation::EndsWith(const std::string& text, const std::string& suffix) {
  // Only the last occurrence can end the text. An empty suffix is found at text.size() and so
  // matches.
  const size_t at = text.rfind(suffix);
  return at != std::string::npos && at + suffix.size() == text.size();
}

bool Implementation::EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return EndsWith(Upper(text), Upper(suffix));
}

void Implementation::ReplaceWholeWord(std::string& text, const std::string& word, const std::string& replacement) {
  if (word.empty()) return;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(word, from);
    if (at == std::string::npos) return;
    const size_t end = at + word.size();
    // Only letters bound a word: with the word cat, concat is left alone, but cat2 and _cat are
    // changed.
    const bool letterBefore = at > 0 && IsNameLetter(text[at - 1]);
    const bool letterAfter = end < text.size() && IsNameLetter(text[end]);
    if (letterBefore || letterAfter) {
      // Moves on by one character, not by the whole word, so that an overlapping later occurrence
      // is still tried.
      from = at + 1;
      continue;
    }
    text.replace(at, word.size(), replacement);
    // Resumes after the inserted text, so a replacement that holds the word
    // cannot make the search run for ever.
    from = at + replacement.size();
  }
}

void Implementation::Tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) {
  tokens.clear();
  size_t pos = 0;
  for (;;) {
    pos = text.find_first_not_of(delimiters, pos);
    if (pos == std::string::npos) return;
    if (text[pos] == '"') {
      // A quote opens a quoted token only at a token's start. That token loses its quotes, may be
      // empty and may hold delimiters. Without a closing quote the text is split as usual and
      // keeps the quote.
      const size_t close = text.find('"', pos + 1);
      if (close != std::string::npos) {
        tokens.push_back(text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        if (pos >= text.size()) return;
        continue;
      }
    }
    const size_t end = text.find_first_of(delimiters, pos);
    tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return;
    pos = end;
  }
}

void Implementation::NormalizeWildcard(std::string& text) {
  text = text == "*.*" ? "*" : LowerText(text);
}

int32_t Implementation::ValidateName(const char* name) {
  if (!name) return Drive::StringTools::kNameNull;
  const size_t length = std::strlen(name);
  // The first failing test decides the code. The empty case must come before the reads of
  // name[length - 1] below. The longest accepted name has 255 bytes.
  if (length == 0) return Drive::StringTools::kNameEmpty;
  if (length >= kMaxNameLength) return Drive::StringTools::kNameTooLong;
  if (std::strpbrk(name, kForbidden)) return Drive::StringTools::kNameForbiddenCharacter;
  if (std::isspace(static_cast<unsigned char>(name[0])) || std::isspace(static_cast<unsigned char>(name[length - 1])))
    return Drive::StringTools::kNameBlanks;
  if (name[length - 1] == '.') return Drive::StringTools::kNameEndsWithDot;
  return Drive::StringTools::kNameValid;
}

void Implementation::GetValidationMessage(int32_t code, size_t size, char* buffer) {
  if (!buffer || size == 0) return;
  const bool known = code >= 0 && code <= Drive::StringTools::kNameValid;
  std::snprintf(buffer, size, "%s", known ? kMessages[code] : "");
}

const char* Implementation::FindExtension(const char* name, bool* isLink) {
  if (isLink) *isLink = false;
  if (!name) return nullptr;
  const char* last = std::strrchr(name, '.');
  if (last && std::strcmp(last, ".link") == 0) {
    if (isLink) *isLink = true;
    // Steps back to the dot before the .link part: a.txt.link gives .txt.link, while a.link gives
    // null with isLink still set.
    for (const char* p = last; p-- != name;)
      if (*p == '.') return p;
    return nullptr;
  }
  return last;
}

void Implementation::FormatKeyedName(char* buffer, size_t size, const char* name, const big::Key* key) {
  if (!buffer || size == 0 || !name || !key) return;
  // The key goes before the first dot, so all extensions stay behind it: a.b.c with key 0x1A
  // becomes a^0000001A.b.c.
  const char* dot = std::strchr(name, '.');
  if (dot)
    std::snprintf(buffer, size, "%.*s%c%08X%s", static_cast<int>(dot - name), name, kKeyMark, *key, dot);
  else
    std::snprintf(buffer, size, "%s%c%08X", name, kKeyMark, *key);
}

big::Key* Implementation::ParseKeyedName(big::Key* key, char* name) {
  *key = big::InvalidKey;
  if (!name) return key;
  char* dot = std::strchr(name, '.');
  char* stop = dot ? dot : name + std::strlen(name);
  // The mark and eight digits need nine characters before the stop. Testing the length first keeps
  // the negative index inside the name.
  if (static_cast<size_t>(stop - name) < kKeyDigits + 1 || stop[-static_cast<ptrdiff_t>(kKeyDigits + 1)] != kKeyMark)
    return key;
  char* mark = stop - (kKeyDigits + 1);
  uint32_t value = 0;
  for (size_t i = 1; i <= kKeyDigits; ++i) {
    const int digit = HexValue(mark[i]);
    if (digit < 0) return key;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *key = value;
  // Closes the gap in place, terminator included, so a^0000001A.b becomes a.b. The regions can
  // overlap, hence memmove. If parsing fails, or the digits spell InvalidKey, the name stays
  // unchanged.
  if (*key != big::InvalidKey) std::memmove(mark, stop, std::strlen(stop) + 1);
  return key;
}

big::Key* Implementation::KeyFromPath(big::Key* key, const char* path) {
  *key = big::InvalidKey;
  if (!path) return key;
  const char* separator = std::strrchr(path, '/');
  if (!separator) separator = std::strrchr(path, '\\');
  if (!separator) return key;
  // ParseKeyedName edits its argument, so it gets a copy of the last element and path stays
  // intact.
  std::string name(separator + 1);
  return ParseKeyedName(key, name.data());
}

bool Implementation::HasKey(const char* name) {
  if (!name || std::strlen(name) >= kHasKeyBuffer) return false;
  char buffer[kHasKeyBuffer];
  std::strcpy(buffer, name);
  big::Key key;
  return *ParseKeyedName(&key, buffer) != big::InvalidKey;
}

const char* Implementation::NextPathElement(char* buffer, size_t bufferSize, const char* path) {
  const size_t length = std::strcspn(path, "\\/");
  if (bufferSize > 0) {
    // A long element is cut to leave room for the terminator, while the returned position still
    // depends on the full length.
    const size_t copied = length < bufferSize ? length : bufferSize - 1;
    std::memcpy(buffer, path, copied);
    buffer[copied] = '\0';
  }
  return path[length] == '\\' ? path + length + 1 : path + length;
}

bool Implementation::HasPathSeparator(const char* text) { return text && std::strpbrk(text, "\\/") != nullptr; }

// The kernel's CRC-64 of the name's bytes; a null name hashes as the empty one.
uint64_t Implementation::Hash64(const char* text) {
  return Crc64We(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}
uint64_t Implementation::Hash64NoCase(const char* text) {
  if (!text) return Hash64(text);
  const std::string lower = LowerText(text);
  return Crc64We(lower.data(), static_cast<uint32_t>(lower.size()));
}

}  // namespace StringTools

namespace Drive::StringTools {
com::InterfacePointer<Interface> g_pInterface("Drive::StringTools::Interface");
}
