/*
 * Turns a text configuration into a list of mount roots, collecting error texts on the way. Parse
 * loads the whole file and hands it to ParseText, which cuts it into lines for ParseLine. A line
 * is a comment, a definition or a mount, and definitions act only on mounts that come after them.
 * An error drops its line but does not stop the parsing, so roots from good lines remain beside a
 * non-zero error count.
 */
#include "storage/big/multibfconfigparser.h"

#include <cstdio>

#include "storage/names/stringtools.h"
#include "win32/file.h"

namespace big {

namespace {

constexpr size_t kMaxLine = 1023;
// A configuration is a short text; anything larger is not one.
constexpr uint32_t kMaxConfigSize = 16 * 1024 * 1024;
const char kSeparators[] = " \t\n\r";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when a part of the path, between separators, is "..".
bool ClimbsUp(const std::string& path) {
  // Whole parts are compared, so "a/../b" is caught and "a/..b" is not. start may equal the size,
  // which tests an empty last part.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The text names the line being parsed and is cut to 2047 characters; the count is not affected by
// the cut.
void MultiBFConfigParser::Error(const std::string& message) {
  ++mi32_Errors;
  char text[2048];
  std::snprintf(text, sizeof(text), "%s(%d) : error : %s\n", m_FileName.c_str(), mi32_Line, message.c_str());
  m_ErrorTexts.push_back(text);
}

int32_t MultiBFConfigParser::Parse() {
  std::string text;
  win32::HANDLE file = m_FileName.size() <= kMaxLine
                           ? win32::CreateFileA(m_FileName.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ,
                                                nullptr, win32::OPEN_EXISTING, 0, nullptr)
                           : win32::INVALID_HANDLE_VALUE;
  bool ok = file != win32::INVALID_HANDLE_VALUE;
  if (ok) {
    win32::DWORD high = 0;
    const win32::DWORD size = win32::GetFileSize(file, &high);
    // A non-zero high half means 4 GiB or more. When GetFileSize fails it returns 0xFFFFFFFF,
    // which is over the limit and so is refused here as well.
    ok = high == 0 && size <= kMaxConfigSize;
    if (ok) {
      text.resize(size);
      win32::DWORD read = 0;
      // An empty file is valid and gives no roots; a read that returns fewer bytes than the size
      // is an error.
      ok = size == 0 || (win32::ReadFile(file, text.data(), size, &read, nullptr) && read == size);
    }
    win32::CloseHandle(file);
  }
  if (!ok) {
    Error("Can not open config file " + m_FileName);
    return mi32_Errors;
  }
  return ParseText(text.data(), text.size());
}

int32_t MultiBFConfigParser::ParseText(const char* text, size_t size) {
  const size_t slash = m_FileName.find_last_of("/\\");
  m_Folder = slash == std::string::npos ? m_FileName : m_FileName.substr(0, slash);
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end < size && text[end] != '\n' && end - at < kMaxLine) ++end;
    // A line over kMaxLine is handled in pieces, each counted as a line: 1500 characters become
    // 1023 and 477.
    std::string line(text + at, end - at);
    at = end < size && text[end] == '\n' ? end + 1 : end;
    ++mi32_Line;
    ParseLine(line);
  }
  return mi32_Errors;
}

void MultiBFConfigParser::ParseLine(const std::string& line) {
  StringTools::Implementation tools;
  std::vector<std::string> words;
  tools.Tokenize(line, words, kSeparators);
  if (words.empty() || words[0][0] == ';') return;
  if (words[0] == "set" || words[0] == "define") {
    // A short line has no "=" or no value: a syntax error, not a read past
    // the word list.
    if (words.size() < 4 || words[2] != "=") {
      Error("Syntax error : found \"" + (words.size() > 2 ? words[2] : std::string()) + "\", expected \"=\" ");
      return;
    }
    // Both words define a substitution, but only "set" makes the name visible to GetVariable.
    // Defining a name again replaces its value, and words after the fourth are ignored.
    if (words[0] == "set") m_Variables[words[1]] = words[3];
    m_Substitutions[words[1]] = words[3];
    return;
  }
  for (int i = 0; i < 2; ++i) {
    if (words.size() <= static_cast<size_t>(i) || !tools.StartsWith(words[i], "//")) {
      Error(std::string("Syntax error : Word[") + (i == 0 ? "0" : "1") + "] should start with //");
      return;
    }
  }
  // For example, "//Maps/... //C:/pack.bf <*.x>" gives the target "C:/pack.bf" of kind
  // kFileSysVazIzir, the mount path "/Maps/" and mi32_SubDirs 1. The target loses both slashes,
  // while the mount path keeps one.
  MountRoot root;
  root.m_Target = words[1].substr(2);
  root.m_MountPath = words[0].substr(1);
  if (tools.EndsWith(root.m_MountPath, "/")) {
    root.mi32_SubDirs = 0;
  } else if (tools.EndsWith(root.m_MountPath, "/...")) {
    root.mi32_SubDirs = 1;
    root.m_MountPath.resize(root.m_MountPath.size() - 3);
  } else {
    Error("Syntax error : Word[0] should end with \"/\" or \"/...\". Found " + words[0]);
    return;
  }
  // The words are joined again so that the brackets are checked at the ends of the whole list;
  // "<*.a *.b>" and "< *.a *.b >" are both accepted.
  std::string joined;
  for (size_t i = 2; i < words.size(); ++i) joined += (i > 2 ? " " : "") + words[i];
  if (joined.empty() || joined[0] != '<') {
    Error("Syntax error : found \"" + joined.substr(0, joined.empty() ? 0 : 1) + "\", expected \"<\"");
    return;
  }
  if (joined.back() != '>') {
    Error("Syntax error : found \"" + joined.substr(joined.size() - 1) + "\", expected \">\"");
    return;
  }
  std::vector<std::string> patterns;
  tools.Tokenize(joined, patterns, " \t\n\r<>");
  // Runs after the ending of the mount path was examined, so a substituted value cannot change
  // mi32_SubDirs. It has to come before MakeAbsolute and the extension test, which need the final
  // target.
  for (const auto& [name, value] : m_Substitutions) {
    tools.ReplaceWholeWord(root.m_Target, name, value);
    tools.ReplaceWholeWord(root.m_MountPath, name, value);
  }
  if (!MakeAbsolute(root.m_Target)) return;
  if (tools.EndsWithNoCase(root.m_Target, ".bf"))
    root.m_Kind = kFileSysVazIzir;
  else if (tools.EndsWithNoCase(root.m_Target, ".bfz"))
    root.m_Kind = kFileSysCompressedVazIzir;
  // Done after MakeAbsolute, which may add a backslash. One spelling matters because MultiFileSys
  // shares file systems by comparing target strings.
  for (char& c : root.m_Target)
    if (c == '\\') c = '/';
  tools.Tokenize(root.m_MountPath, root.m_MountComponents, "/");
  for (std::string& p : patterns) {
    tools.NormalizeWildcard(p);
    root.m_Patterns.push_back(p);
  }
  m_Roots.push_back(root);
}

// Returns false when the root must be dropped. The order of the tests matters: a network target
// also begins with a separator and would otherwise be taken for a rooted path.
bool MultiBFConfigParser::MakeAbsolute(std::string& target) {
  if (target.size() >= 2 && target[0] == '\\' && target[1] == '\\') {
    // A network share: this platform serves none.
    Error("Syntax error : network target " + target + " is not served");
    return false;
  }
  if (target.size() >= 2 && target[1] == ':') {
    // A drive letter, a colon and a separator; anything else is dropped.
    return target.size() >= 3 && IsLetter(target[0]) && (target[2] == '\\' || target[2] == '/');
  }
  if (ClimbsUp(target)) {
    Error("Syntax error : target " + target + " leaves the configuration folder");
    return false;
  }
  if (!target.empty() && (target[0] == '\\' || target[0] == '/')) {
    // A rooted target takes only the drive of the configuration folder: "\Packs" with the folder
    // "D:\Cfg" becomes "D:\Packs". Without a drive it is left as it is.
    target = m_Folder.substr(0, m_Folder.size() >= 2 && m_Folder[1] == ':' ? 2 : 0) + target;
    return true;
  }
  target = m_Folder + "\\" + target;
  return true;
}

// An unknown name, or one known only from "define", gives an empty string.
void MultiBFConfigParser::GetVariable(const std::string& name, std::string& out) const {
  auto it = m_Variables.find(name);
  out = it == m_Variables.end() ? std::string() : it->second;
}

std::string MultiBFConfigParser::debugOut() const {
  // Indexed by m_Kind, so the order must follow the values of that enumeration.
  static const char* const kKinds[] = {"Win32", "VazIzir", "CompressedVazIzir"};
  std::string text = ">> MultiBFConfigParser::debugOut()\n";
  char line[4096];
  for (const MountRoot& root : m_Roots) {
    std::snprintf(line, sizeof(line), "%s <-> %s [subDirs : %s] [FileSys : %s]\n", root.m_MountPath.c_str(),
                  root.m_Target.c_str(), root.mi32_SubDirs ? "yes" : "no", kKinds[root.m_Kind]);
    text += line;
    for (const std::string& p : root.m_Patterns) text += "\t" + p + "\n";
  }
  return text + "<< MultiBFConfigParser::debugOut()\n";
}

}  // namespace big
