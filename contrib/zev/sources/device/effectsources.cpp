/*
 * Loads the shader text files of a folder tree into memory and builds copies of a text with its
 * includes replaced by the text they name. Build empties the list, then walks the folders; each
 * file goes through comment removal and is stored under a normalised path. Find normalises its
 * argument the same way, which is what lets an include name match a stored key. ExpandIncludes
 * recurses through Find with one output buffer and one chain of open texts shared by all levels,
 * so the list must be built first and stay unchanged meanwhile.
 */
#include "device/effectsources.h"

#include <cstring>
#include <new>

#include "device/shaderfiles.h"
#include "kernel/app/log.h"
#include "kernel/platform/sysfile.h"

namespace zev {

namespace {

constexpr char kMissingInclude[] = "// ERROR! Missing included file!\n";
constexpr char kIncludeCycle[] = "// ERROR! Include nested too deeply!\n";
// Folders nested deeper than this are not scanned (a link back up).
constexpr uint32_t kMaxFolderDepth = 32;

void FreeSources(GrowArray<EffectSource>* list) {
  for (uint32_t i = 0; i < list->Count(); ++i) {
    FreeText((*list)[i].mp_Key);
    FreeText((*list)[i].mp_Text);
  }
  list->Free();
}

// Case-insensitive order, upper-case letters folded to lower case.
int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = (*a >= 'A' && *a <= 'Z') ? *a - 'A' + 'a' : static_cast<uint8_t>(*a);
    const int cb = (*b >= 'A' && *b <= 'Z') ? *b - 'A' + 'a' : static_cast<uint8_t>(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Keys are kept in case-insensitive order.
void InsertSorted(GrowArray<EffectSource>* list, char* key, char* text) {
  // Takes ownership of key and text, and frees both when no record can be made. An equal key goes
  // behind the one already there, so Find returns the earlier.
  uint32_t at = list->Count();
  while (at > 0 && CompareNoCase((*list)[at - 1].mp_Key, key) > 0) --at;
  EffectSource* record = list->Insert(at);
  if (!record) {
    FreeText(key);
    FreeText(text);
    return;
  }
  record->mp_Key = key;
  record->mp_Text = text;
}

// Reads one file; relative is its path below the folder.
void Load(GrowArray<EffectSource>* list, const char* folder, const char* relative) {
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), folder, '\\', relative)) return;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!ReadWholeFile(path, &data, &size)) return;  // an unreadable file is left out
  char* text = reinterpret_cast<char*>(data);
  StripComments(text);
  char key[kShaderPathSize];
  // The file is opened by its path as found, but filed under the normalised one: "Sky\Cloud.fx" is
  // stored as "sky\cloud.fx".
  NormaliseShaderPath(relative, key);
  InsertSorted(list, DuplicateText(key), text);
}

void ScanFolder(GrowArray<EffectSource>* list, const char* folder, const char* relative, uint32_t depth) {
  if (depth > kMaxFolderDepth) return;
  char pattern[kShaderPathSize];
  char sub[kShaderPathSize];
  // At the root relative is empty, so the folder is used alone and keys get no leading backslash.
  if (relative[0] ? !JoinPath(sub, sizeof(sub), folder, '\\', relative) : !JoinPath(sub, sizeof(sub), nullptr, 0, folder))
    return;
  if (!JoinPath(pattern, sizeof(pattern), sub, '\\', "*")) return;
  win32::WIN32_FIND_DATAA found{};
  win32::HANDLE find = SYS_FindFirstFile(pattern, &found);
  if (find == win32::INVALID_HANDLE_VALUE) return;
  // The find call has already delivered the first entry, so the test comes last. The continue for
  // an overlong path jumps to that test and so moves to the next entry.
  do {
    const char* name = found.cFileName;
    char child[kShaderPathSize];
    if (relative[0] ? !JoinPath(child, sizeof(child), relative, '\\', name) : !JoinPath(child, sizeof(child), nullptr, 0, name))
      continue;
    if (found.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ScanFolder(list, folder, child, depth + 1);
    } else if (IsEffectFileName(name)) {
      Load(list, folder, child);
    }
  } while (win32::FindNextFileA(find, &found));
  win32::FindClose(find);
}

// Where the next include directive starts, and its quoted name.
struct Include {
  const char* directive;  // "#include", or null when none follows
  const char* nameStart;  // null when the quotes are not both there
  const char* nameEnd;
};

Include NextInclude(const char* text) {
  Include include{std::strstr(text, "#include"), nullptr, nullptr};
  if (!include.directive) return include;
  const char* open = std::strchr(include.directive + 8, '"');
  const char* close = open ? std::strchr(open + 1, '"') : nullptr;
  if (close) {
    include.nameStart = open + 1;
    include.nameEnd = close;
  }
  return include;
}

struct Builder {
  char* text = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool failed = false;      // out of memory, or past kMaxExpandedLength
  bool cycleLogged = false;  // one line per expansion, however many cycles

  void Append(const char* from, size_t count) {
    if (failed || count == 0) return;
    // Written as a subtraction because length never exceeds the limit, so the comparison cannot
    // wrap.
    if (count > kMaxExpandedLength - length) {
      failed = true;
      return;
    }
    if (length + count + 1 > capacity) {
      // One extra byte holds the terminator. With 200 characters stored and 400 more to add, 601
      // bytes are needed and the size doubles from 256 to 1024.
      size_t grown = capacity ? capacity : 256;
      while (grown < length + count + 1) grown *= 2;
      char* bigger = new (std::nothrow) char[grown];
      if (!bigger) {
        failed = true;
        return;
      }
      if (text) std::memcpy(bigger, text, length);
      delete[] text;
      text = bigger;
      capacity = grown;
    }
    std::memcpy(text + length, from, count);
    length += count;
    text[length] = 0;
  }
};

// The texts being expanded, outermost first: a source found again among
// them includes itself. Records are unique per key, so the text pointer
// names the file.
struct IncludeChain {
  // One slot for the outer text and 32 for includes. Expand refuses an include when depth is
  // already 33, so the last index written is 32.
  const char* texts[kMaxIncludeDepth + 1];
  uint32_t depth = 0;

  bool Holds(const char* text) const {
    for (uint32_t i = 0; i < depth; ++i)
      if (texts[i] == text) return true;
    return false;
  }
};

void Expand(const EffectSourceList& sources, const char* text, Builder* out, IncludeChain* chain, bool* cycle) {
  // Every way out of the loop is a break, so the matching decrement at the end runs and the chain
  // holds just the texts still open.
  chain->texts[chain->depth++] = text;
  for (;;) {
    // Nothing more can be appended: the rest would only be walked.
    if (out->failed) break;
    const Include include = NextInclude(text);
    if (!include.directive) {
      out->Append(text, std::strlen(text));
      break;
    }
    // For "A #include "b.fxh" C" the output gets "A ", the expanded text of b.fxh and " C".
    out->Append(text, include.directive - text);
    // A directive without both quotes ends the text there.
    if (!include.nameStart) break;
    char name[kShaderPathSize];
    const size_t length = include.nameEnd - include.nameStart;
    // A name of 260 characters or more, or one without an effect extension, puts nothing in the
    // place of its directive.
    if (length < sizeof(name)) {
      std::memcpy(name, include.nameStart, length);
      name[length] = 0;
      if (IsEffectFileName(name)) {
        const char* found = sources.Find(name);
        if (!found) {
          out->Append(kMissingInclude, sizeof(kMissingInclude) - 1);
        } else if (chain->Holds(found) || chain->depth > kMaxIncludeDepth) {
          out->Append(kIncludeCycle, sizeof(kIncludeCycle) - 1);
          if (cycle) *cycle = true;
          if (!out->cycleLogged) {
            out->cycleLogged = true;
            if (chain->Holds(found))
              APP_Log("Effect source %s includes itself: the include is left out", name);
            else
              APP_Log("Effect source %s is included more than %u deep: the include is left out", name,
                      kMaxIncludeDepth);
          }
        } else {
          Expand(sources, found, out, chain, cycle);
        }
      }
    }
    text = include.nameEnd + 1;
  }
  --chain->depth;
}

}  // namespace

bool EffectSourceList::Build(const char* shadersFolder) {
  Free();
  if (!m_Sources.Reserve(64)) return false;
  char folder[kShaderPathSize];
  if (!JoinPath(folder, sizeof(folder), nullptr, 0, shadersFolder)) return false;
  const size_t length = std::strlen(folder);
  if (length && (folder[length - 1] == '/' || folder[length - 1] == '\\')) folder[length - 1] = 0;
  // A folder that cannot be listed adds no sources, and the result is still true.
  ScanFolder(&m_Sources, folder, "", 0);
  return true;
}

void EffectSourceList::Free() { FreeSources(&m_Sources); }

// The returned text belongs to the list and is valid until Free or the next Build.
const char* EffectSourceList::Find(const char* name) const {
  if (!name) return nullptr;
  char key[kShaderPathSize];
  NormaliseShaderPath(name, key);
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    if (std::strcmp(m_Sources[i].mp_Key, key) == 0) return m_Sources[i].mp_Text;
  }
  return nullptr;
}

uint32_t StripComments(char* text) {
  const char* in = text;
  char* out = text;
  while (*in) {
    if (in[0] == '/' && in[1] == '*') {
      const char* end = std::strstr(in + 2, "*/");
      in = end ? end + 2 : in + 2;  // unterminated: only the opener goes
    } else if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n' && *in != '\r') ++in;
    } else if (in[0] == '/') {
      *out++ = *in++;
      if (*in) *out++ = *in++;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<uint32_t>(out - text);
}

void NormaliseShaderPath(const char* source, char* destination) {
  uint32_t i = 0;
  for (; source[i] && i + 1 < kShaderPathSize; ++i) {
    char c = source[i];
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    destination[i] = c;
  }
  destination[i] = 0;
}

bool IsEffectFileName(const char* name, bool* isHeader) {
  const size_t length = std::strlen(name);
  // For "water.fxh" the ".fx" at 5 ends at 8, not at the length 9, so this test fails and ".fxh"
  // matches, 5 + 4 being 9. *isHeader is left untouched when neither matches.
  const char* fx = std::strstr(name, ".fx");
  if (fx && static_cast<size_t>(fx - name) + 3 == length) {
    if (isHeader) *isHeader = false;
    return true;
  }
  const char* fxh = std::strstr(name, ".fxh");
  if (fxh && static_cast<size_t>(fxh - name) + 4 == length) {
    if (isHeader) *isHeader = true;
    return true;
  }
  return false;
}

char* ExpandIncludes(const EffectSourceList& sources, const char* text, bool* cycle) {
  if (cycle) *cycle = false;
  Builder out;
  IncludeChain chain;
  Expand(sources, text, &out, &chain, cycle);
  if (out.failed) {
    delete[] out.text;
    return nullptr;
  }
  // When nothing was appended there is no buffer, so a separate empty copy is made and an empty
  // result is not mistaken for a failure.
  return out.text ? out.text : DuplicateText("");
}

}  // namespace zev
