#pragma once
// MultiBFConfigParser: reads a mounted-roots configuration, the text file
// that says which folder, plain VazIzir or compressed VazIzir is mounted
// where in one virtual name space. Lines are comments (";"), variables
// ("set NAME = VALUE", also a substitution), substitutions ("define NAME =
// VALUE") or roots ("//mount/path/[...] //target < patterns >"). Every
// faulty line is counted and dropped; Parse answers the count.
//
// A relative target is taken under the configuration's folder and may not
// climb out of it: a ".." part drops the line with an error.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace big {

enum FileSysKind : uint32_t { kFileSysWin32 = 0, kFileSysVazIzir = 1, kFileSysCompressedVazIzir = 2 };

struct MountRoot {
  std::string m_MountPath;                   // begins and ends with "/"
  std::vector<std::string> m_MountComponents;
  std::string m_Target;                      // absolute, "/" as separator
  std::vector<std::string> m_Patterns;       // lower case
  FileSysKind m_Kind = kFileSysWin32;
  int32_t mi32_SubDirs = 0;
};

class MultiBFConfigParser {
 public:
  explicit MultiBFConfigParser(const char* fileName) : m_FileName(fileName ? fileName : "") {}

  // Reads the file; 0 means success.
  int32_t Parse();
  // Parses a text as if read from the file (the configuration folder is
  // still taken from the file name).
  int32_t ParseText(const char* text, size_t size);
  // The value of a "set" variable, or the empty text.
  void GetVariable(const std::string& name, std::string& out) const;
  std::string debugOut() const;

  const std::vector<MountRoot>& GetRoots() const { return m_Roots; }
  int32_t GetErrorCount() const { return mi32_Errors; }
  // The diagnostic text of every error, "%s(%d) : error : %s\n" each.
  const std::vector<std::string>& GetErrors() const { return m_ErrorTexts; }

 private:
  void ParseLine(const std::string& line);
  void Error(const std::string& message);
  bool MakeAbsolute(std::string& target);

  std::map<std::string, std::string> m_Variables;
  std::map<std::string, std::string> m_Substitutions;
  std::vector<MountRoot> m_Roots;
  std::string m_FileName;
  std::string m_Folder;
  int32_t mi32_Line = 0;
  int32_t mi32_Errors = 0;
  std::vector<std::string> m_ErrorTexts;
};

}  // namespace big
