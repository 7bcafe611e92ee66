// The shader compile: our preprocessor over the source and its includes,
// then the HLSL translation to GLSL, written as byte code of the Direct3D 9
// shape (shaderbytecode.h). Equal permutations preprocess to equal text and
// so give equal code.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "d3d9/d3dx9.h"
#include "hlsltranslate.h"
#include "shaderbytecode.h"

namespace d3d9 {

// ---- buffers

ID3DXBuffer::ID3DXBuffer(const void* data, DWORD size) : m_data(new uint8_t[size ? size : 1]()), m_size(size) {
  // The array is zero-filled and at least one byte long, so a buffer made without data reads as
  // zeros and an empty one still has a valid pointer.
  if (data && size) std::memcpy(m_data, data, size);
}
ID3DXBuffer::~ID3DXBuffer() { delete[] m_data; }

ULONG ID3DXBuffer::Release() {
  const ULONG left = --m_refs;
  // The count lives in a local because the object may no longer exist at the return.
  if (left == 0) delete this;
  return left;
}

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = new ID3DXBuffer(nullptr, size);
  return D3D_OK;
}

namespace {

// Compared with the whole token, unlike the comment opcode, which is matched against the low 16
// bits alone.
constexpr DWORD kEndToken = 0x0000FFFFu;
constexpr DWORD kCommentOpcode = 0xFFFEu;
// Includes nested deeper than this are taken as a cycle.
constexpr int kMaxIncludeDepth = 32;
// Macro expansions nested deeper than this are taken as runaway.
constexpr int kMaxExpansionDepth = 64;

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
// Newline is left out on purpose: Run splits the text at newlines, and code that may cross lines
// tests for it separately.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

struct Macro {
  // Needed besides params, because "#define F() x" and "#define F x" both have no parameters but
  // expand differently.
  bool function = false;
  std::vector<std::string> params;
  std::string body;
};

// Turns source text into one expanded string. Run strips comments and cuts logical lines, Line
// obeys a directive or sends the text through Expand, and Include calls Run again for the nested
// file. The macro table and the output are shared by all nesting levels, so a macro defined in an
// include stays visible after it. Use an instance for one compile, as neither is reset.
class Preprocessor {
 public:
  Preprocessor(ID3DXInclude* include) : m_include(include) {}

  // Adds an object-like macro, with a null value meaning an empty body. A later definition of the
  // same name replaces it.
  void Define(const char* name, const char* value) {
    Macro macro;
    macro.body = value ? value : "";
    m_macros[name] = macro;
  }

  // Processes one file and appends to the shared output. False means the whole run has failed, and
  // the output so far must not be used.
  bool Run(const char* text, size_t length, int depth, const void* parent) {
    if (depth > kMaxIncludeDepth) return Fail("includes nested too deeply (an include cycle?)");
    std::string source = StripComments(text, length);
    // The stack belongs to this file alone, so an #if must be closed in the file that opened it,
    // and an include can't close its parent's block.
    std::vector<Conditional> stack;
    size_t pos = 0;
    while (pos < source.size()) {
      // One logical line: backslash-newline joins the next one.
      std::string line;
      while (pos < source.size()) {
        const char c = source[pos++];
        if (c == '\n') {
          // Comments are already gone here, so a backslash is seen as the line's last character
          // even if a block comment in the source ran between them.
          if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            continue;
          }
          break;
        }
        line += c;
      }
      if (!Line(line, stack, depth, parent)) return false;
    }
    if (!stack.empty()) return Fail("#if without #endif");
    return true;
  }

  const std::string& Output() const { return m_out; }
  const std::string& Error() const { return m_error; }

 private:
  // State of one #if block. For "#if 0, #elif 1, #else" with a kept parent, active runs false,
  // true, false: taken becomes true at the #elif and keeps the #else out.
  struct Conditional {
    bool active;        // this branch's lines are kept
    bool taken;         // some branch of this block was active
    bool parentActive;  // the block itself lies in kept text
    bool sawElse;
  };

  bool Fail(const std::string& message) {
    // The first message wins, so the innermost cause survives while callers unwind. Returning
    // false lets them write "return Fail(...)".
    if (m_error.empty()) m_error = "error: " + message;
    return false;
  }

  // Runs before directives are read, so a comment can't hide or fake one. It stops at the length
  // or at a zero byte, whichever comes first.
  static std::string StripComments(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length && text[i]) {
      const char c = text[i];
      if (c == '"') {
        // Strings are copied whole, so "//" inside a quoted path isn't taken for a comment. An
        // unclosed string ends at the newline and can't swallow the lines after it.
        out += c;
        ++i;
        while (i < length && text[i] && text[i] != '"' && text[i] != '\n') out += text[i++];
        if (i < length && text[i] == '"') out += text[i++];
      } else if (c == '/' && i + 1 < length && text[i + 1] == '/') {
        while (i < length && text[i] && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
        i += 2;
        out += ' ';
        while (i < length && text[i] && !(text[i] == '*' && i + 1 < length && text[i + 1] == '/')) {
          if (text[i] == '\n') out += '\n';  // keep line structure
          ++i;
        }
        i = i < length && text[i] ? i + 2 : i;
      } else {
        out += c;
        ++i;
      }
    }
    return out;
  }

  // Looking at the top entry is enough, because a nested block becomes active only when its parent
  // was active.
  bool Active(const std::vector<Conditional>& stack) const { return stack.empty() || stack.back().active; }

  bool Line(const std::string& line, std::vector<Conditional>& stack, int depth, const void* parent) {
    size_t p = 0;
    while (p < line.size() && IsSpace(line[p])) ++p;
    if (p >= line.size() || line[p] != '#') {
      if (Active(stack)) {
        std::string expanded;
        // Expansion sees one logical line at a time, so a macro call must close on the line where
        // it begins.
        if (!Expand(line, &expanded, 0, {})) return false;
        m_out += expanded;
        m_out += '\n';
      }
      return true;
    }
    ++p;
    while (p < line.size() && IsSpace(line[p])) ++p;
    size_t e = p;
    while (e < line.size() && IsIdentChar(line[e])) ++e;
    const std::string name = line.substr(p, e - p);
    std::string rest = line.substr(e);
    const bool active = Active(stack);

    // Conditionals are tracked in dropped text too; otherwise the #endif of a nested, dropped
    // block would close the outer one.
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      bool value = false;
      // In dropped text the condition isn't looked at, so a malformed expression there raises no
      // error.
      if (active) {
        if (name == "if") {
          if (!Evaluate(rest, &value)) return false;
        } else {
          const std::string id = FirstIdentifier(rest);
          if (id.empty()) return Fail("#" + name + " without a name");
          // Equality covers both spellings: #ifdef wants the name present (true == true), #ifndef
          // wants it absent (false == false).
          value = (m_macros.count(id) != 0) == (name == "ifdef");
        }
      }
      stack.push_back({active && value, active && value, active, false});
      return true;
    }
    if (name == "elif" || name == "else") {
      if (stack.empty() || stack.back().sawElse) return Fail("#" + name + " without #if");
      Conditional& c = stack.back();
      bool value = false;
      // A condition is evaluated only while no earlier branch has been taken, so at most one
      // branch of the block is kept.
      if (c.parentActive && !c.taken) {
        if (name == "elif") {
          if (!Evaluate(rest, &value)) return false;
        } else {
          value = true;
        }
      }
      c.active = value;
      c.taken = c.taken || value;
      // Once set this can't be cleared, since the check above refuses a further #elif or #else.
      c.sawElse = name == "else";
      return true;
    }
    if (name == "endif") {
      if (stack.empty()) return Fail("#endif without #if");
      stack.pop_back();
      return true;
    }
    // Everything below acts only in kept text: a dropped #define, #include or #error has no
    // effect.
    if (!active) return true;
    if (name == "define") return DefineLine(rest);
    if (name == "undef") {
      // Erasing a name that isn't defined does nothing and is no error.
      m_macros.erase(FirstIdentifier(rest));
      return true;
    }
    if (name == "include") return Include(rest, depth, parent);
    if (name == "error") {
      size_t s = 0;
      while (s < rest.size() && IsSpace(rest[s])) ++s;
      return Fail("#error " + rest.substr(s));
    }
    // Accepted but not copied to the output, so the translator doesn't see these lines. A lone #
    // counts as an empty directive.
    if (name == "pragma" || name == "line" || name.empty()) return true;
    return Fail("unknown directive #" + name);
  }

  // Skips whatever stands before the first letter or underscore, and gives an empty string when
  // there is none.
  static std::string FirstIdentifier(const std::string& text) {
    size_t p = 0;
    while (p < text.size() && !IsIdentStart(text[p])) ++p;
    size_t e = p;
    while (e < text.size() && IsIdentChar(text[e])) ++e;
    return text.substr(p, e - p);
  }

  bool DefineLine(const std::string& rest) {
    size_t p = 0;
    while (p < rest.size() && IsSpace(rest[p])) ++p;
    if (p >= rest.size() || !IsIdentStart(rest[p])) return Fail("#define without a name");
    size_t e = p;
    while (e < rest.size() && IsIdentChar(rest[e])) ++e;
    Macro macro;
    const std::string name = rest.substr(p, e - p);
    // The parenthesis must touch the name: "#define F(x) x" takes a parameter, while "#define F
    // (x)" is an object-like macro with the body "(x)".
    if (e < rest.size() && rest[e] == '(') {
      macro.function = true;
      size_t close = rest.find(')', e);
      if (close == std::string::npos) return Fail("#define " + name + ": missing ')'");
      std::string params = rest.substr(e + 1, close - e - 1);
      size_t s = 0;
      // The <= lets the piece after the last comma be read. For "a, b" s goes 0, 2, 5 and yields a
      // and b; an empty list makes one pass and adds nothing.
      while (s <= params.size()) {
        size_t comma = params.find(',', s);
        if (comma == std::string::npos) comma = params.size();
        std::string param = FirstIdentifier(params.substr(s, comma - s));
        if (!param.empty()) macro.params.push_back(param);
        s = comma + 1;
      }
      e = close + 1;
    }
    while (e < rest.size() && IsSpace(rest[e])) ++e;
    // The body is stored unexpanded. Names in it are looked up at the point of use, so macros
    // defined later still count.
    macro.body = rest.substr(e);
    while (!macro.body.empty() && IsSpace(macro.body.back())) macro.body.pop_back();
    m_macros[name] = macro;
    return true;
  }

  bool Include(const std::string& rest, int depth, const void* parent) {
    size_t p = 0;
    while (p < rest.size() && IsSpace(rest[p])) ++p;
    if (p >= rest.size() || (rest[p] != '"' && rest[p] != '<')) return Fail("#include without a file name");
    const char close = rest[p] == '"' ? '"' : '>';
    const size_t end = rest.find(close, p + 1);
    if (end == std::string::npos) return Fail("#include: unterminated file name");
    const std::string file = rest.substr(p + 1, end - p - 1);
    if (!m_include) return Fail("cannot open include file '" + file + "' (no include handler)");
    const void* data = nullptr;
    UINT bytes = 0;
    // Quotes and angle brackets differ only in the type passed on; where to search is the
    // handler's decision.
    const D3DXINCLUDE_TYPE type = close == '"' ? D3DXINC_LOCAL : D3DXINC_SYSTEM;
    // A negative result is a failure. Null data is accepted only with zero bytes, as an empty
    // file.
    if (m_include->Open(type, file.c_str(), parent, &data, &bytes) < 0 || (!data && bytes)) {
      return Fail("cannot open include file '" + file + "'");
    }
    // The file's own data pointer becomes the parent of includes inside it, which lets the handler
    // tell who is including.
    const bool ok = Run(static_cast<const char*>(data), bytes, depth + 1, data);
    // Close must follow Run, because Run reads the handler's memory, and it comes before the
    // result is returned so that a failed file is closed as well.
    m_include->Close(data);
    return ok;
  }

  // Replaces macros in text; names in hidden are not expanded again (a
  // macro does not expand inside its own replacement).
  bool Expand(const std::string& text, std::string* out, int depth, const std::set<std::string>& hidden) {
    if (depth > kMaxExpansionDepth) return Fail("macro expansion nested too deeply");
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        // String contents are copied unexpanded; an unclosed quote takes the rest of the line.
        const size_t end = text.find('"', i + 1);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        out->append(text, i, stop - i);
        i = stop;
        continue;
      }
      // A name may only begin where the previous character isn't part of a word. In "1.0f" the f
      // follows a digit, so a macro named f leaves the literal alone.
      if (!IsIdentStart(c) || (i > 0 && IsIdentChar(text[i - 1]))) {
        *out += c;
        ++i;
        continue;
      }
      size_t e = i;
      while (e < text.size() && IsIdentChar(text[e])) ++e;
      const std::string id = text.substr(i, e - i);
      auto found = m_macros.find(id);
      if (found == m_macros.end() || hidden.count(id)) {
        *out += id;
        i = e;
        continue;
      }
      const Macro& macro = found->second;
      std::string replacement;
      if (!macro.function) {
        replacement = macro.body;
      } else {
        size_t a = e;
        while (a < text.size() && IsSpace(text[a])) ++a;
        if (a >= text.size() || text[a] != '(') {  // a function-like name without a call
          *out += id;
          i = e;
          continue;
        }
        std::vector<std::string> args;
        std::string arg;
        int level = 0;
        size_t k = a + 1;
        for (; k < text.size(); ++k) {
          const char ch = text[k];
          if (ch == '(') ++level;
          // The test is true only for the parenthesis that closes the call. In F(g(1,2),3) the
          // first ')' finds level 1 and stays in the text, and the comma inside g is kept too,
          // giving "g(1,2)" and "3".
          if (ch == ')' && level-- == 0) break;
          if (ch == ',' && level == 0) {
            args.push_back(arg);
            arg.clear();
            continue;
          }
          arg += ch;
        }
        if (k >= text.size()) return Fail("unterminated call of macro " + id);
        // F() passes no argument to a macro without parameters, but one empty argument to a macro
        // that has some.
        if (!arg.empty() || !args.empty() || !macro.params.empty()) args.push_back(arg);
        if (args.size() != macro.params.size()) return Fail("macro " + id + " called with a wrong argument count");
        replacement = Substitute(macro, args);
        e = k + 1;
      }
      // Works on a copy, so the name is hidden only within this replacement. In "A A" the second A
      // expands like the first.
      std::set<std::string> inner = hidden;
      inner.insert(id);
      if (!Expand(replacement, out, depth + 1, inner)) return false;
      i = e;
    }
    return true;
  }

  // Replaces parameters in a single pass, so text that came from an argument isn't searched again:
  // the body "a+b" with arguments b and 1 gives "b+1", not "1+1". No parentheses are added: "x*x"
  // with 1+2 gives "1+2*1+2".
  static std::string Substitute(const Macro& macro, const std::vector<std::string>& args) {
    std::string out;
    const std::string& body = macro.body;
    size_t i = 0;
    while (i < body.size()) {
      if (IsIdentStart(body[i]) && (i == 0 || !IsIdentChar(body[i - 1]))) {
        size_t e = i;
        while (e < body.size() && IsIdentChar(body[e])) ++e;
        const std::string id = body.substr(i, e - i);
        size_t n = 0;
        while (n < macro.params.size() && macro.params[n] != id) ++n;
        out += n < macro.params.size() ? args[n] : id;
        i = e;
      } else {
        out += body[i++];
      }
    }
    return out;
  }

  // ---- #if expressions
  bool Evaluate(const std::string& text, bool* value) {
    // defined X and defined(X) are resolved before macros expand.
    std::string resolved;
    size_t i = 0;
    while (i < text.size()) {
      // Matches defined as a whole word, so names such as undefined or defined_x are left for
      // macro expansion.
      if (text.compare(i, 7, "defined") == 0 && (i == 0 || !IsIdentChar(text[i - 1])) &&
          (i + 7 >= text.size() || !IsIdentChar(text[i + 7]))) {
        size_t p = i + 7;
        while (p < text.size() && IsSpace(text[p])) ++p;
        const bool paren = p < text.size() && text[p] == '(';
        if (paren) ++p;
        while (p < text.size() && IsSpace(text[p])) ++p;
        size_t e = p;
        while (e < text.size() && IsIdentChar(text[e])) ++e;
        if (e == p) return Fail("defined without a name");
        // The spaces keep the digit from fusing with a neighbouring character into another token.
        resolved += m_macros.count(text.substr(p, e - p)) ? " 1 " : " 0 ";
        while (e < text.size() && IsSpace(text[e])) ++e;
        if (paren) {
          if (e >= text.size() || text[e] != ')') return Fail("defined( without ')'");
          ++e;
        }
        i = e;
      } else {
        resolved += text[i++];
      }
    }
    std::string expanded;
    if (!Expand(resolved, &expanded, 0, {})) return false;
    // The parser methods below share this text, the cursor m_at and the error flag. All three are
    // set afresh here, since an earlier #if leaves its values behind.
    m_expr = expanded;
    m_at = 0;
    m_exprError = false;
    const int64_t result = Conditional_();
    Skip();
    // The whole text must be used up: "1 2" parses as 1 and is then rejected for the leftover 2.
    if (m_exprError || m_at != m_expr.size()) return Fail("bad #if expression '" + text + "'");
    *value = result != 0;
    return true;
  }

  void Skip() {
    while (m_at < m_expr.size() && IsSpace(m_expr[m_at])) ++m_at;
  }
  // Consumes the operator if it comes next, after skipping spaces. On false only spaces have been
  // passed, so the caller can try another operator.
  bool Take(const char* op) {
    Skip();
    const size_t n = std::strlen(op);
    if (m_expr.compare(m_at, n, op) != 0) return false;
    // "<" must not take the first half of "<<" or "<=", and so on.
    if (n == 1 && m_at + 1 < m_expr.size()) {
      const char next = m_expr[m_at + 1];
      if ((op[0] == '<' || op[0] == '>') && (next == op[0] || next == '=')) return false;
      // Matters for "1 && 1": the & level binds tighter and is asked first, and would otherwise
      // take half of the &&.
      if ((op[0] == '&' || op[0] == '|') && next == op[0]) return false;
      if ((op[0] == '!' || op[0] == '=') && next == '=') return false;
    }
    m_at += n;
    return true;
  }
  // Both branches are parsed whatever the condition, because the cursor has to pass them.
  // Recursion on the right makes 1 ? 2 : 3 ? 4 : 5 group from the right.
  int64_t Conditional_() {
    const int64_t c = Binary(0);
    if (!Take("?")) return c;
    const int64_t a = Conditional_();
    if (!Take(":")) m_exprError = true;
    const int64_t b = Conditional_();
    return c ? a : b;
  }
  // Each level reads its operands from the next tighter one, which gives precedence, and loops
  // over its own operators, which groups from the left: 10-4-3 goes 10, 6, 3.
  int64_t Binary(int level) {
    // Rows run from loosest to tightest. Unfilled places in a row are null, hence the candidate
    // test in the loop.
    static const char* const kLevels[][4] = {{"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
                                             {"<=", ">=", "<", ">"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    constexpr int kCount = sizeof(kLevels) / sizeof(kLevels[0]);
    if (level == kCount) return Unary();
    int64_t left = Binary(level + 1);
    for (;;) {
      const char* op = nullptr;
      for (const char* candidate : kLevels[level]) {
        if (candidate && Take(candidate)) {
          op = candidate;
          break;
        }
      }
      if (!op) return left;
      const int64_t right = Binary(level + 1);
      const std::string o = op;
      // The right side has been parsed already, even where the left settles || or &&. Sums,
      // differences and products go through unsigned arithmetic so that they wrap. Shift counts
      // outside 0 to 62 give 0. A zero divisor sets the error flag, which fails the whole
      // expression.
      if (o == "||") left = left || right;
      else if (o == "&&") left = left && right;
      else if (o == "|") left |= right;
      else if (o == "^") left ^= right;
      else if (o == "&") left &= right;
      else if (o == "==") left = left == right;
      else if (o == "!=") left = left != right;
      else if (o == "<=") left = left <= right;
      else if (o == ">=") left = left >= right;
      else if (o == "<") left = left < right;
      else if (o == ">") left = left > right;
      else if (o == "<<") left = right >= 0 && right < 63 ? static_cast<int64_t>(static_cast<uint64_t>(left) << right) : 0;
      else if (o == ">>") left = right >= 0 && right < 63 ? left >> right : 0;
      else if (o == "+") left = static_cast<int64_t>(static_cast<uint64_t>(left) + static_cast<uint64_t>(right));
      else if (o == "-") left = static_cast<int64_t>(static_cast<uint64_t>(left) - static_cast<uint64_t>(right));
      else if (o == "*") left = static_cast<int64_t>(static_cast<uint64_t>(left) * static_cast<uint64_t>(right));
      else if (right == 0) m_exprError = true;
      else if (o == "/") left = right == -1 ? -left : left / right;
      else left = right == -1 ? 0 : left % right;
    }
  }
  int64_t Unary() {
    // Prefix operators recurse, so they stack: !!5 becomes !0 and then 1. Take refuses the ! of a
    // != here.
    if (Take("!")) return !Unary();
    if (Take("~")) return ~Unary();
    if (Take("-")) return -Unary();
    if (Take("+")) return Unary();
    if (Take("(")) {
      const int64_t v = Conditional_();
      if (!Take(")")) m_exprError = true;
      return v;
    }
    Skip();
    if (m_at < m_expr.size() && m_expr[m_at] >= '0' && m_expr[m_at] <= '9') {
      char* end = nullptr;
      // Base 0 follows the C prefixes: 0x10 is 16, 010 is 8, 10 is 10. For 1.5 the cursor stops at
      // the point, and Evaluate rejects the rest.
      const int64_t v = static_cast<int64_t>(std::strtoull(m_expr.c_str() + m_at, &end, 0));
      m_at = static_cast<size_t>(end - m_expr.c_str());
      while (m_at < m_expr.size() && (m_expr[m_at] == 'u' || m_expr[m_at] == 'U' || m_expr[m_at] == 'l' ||
                                      m_expr[m_at] == 'L'))
        ++m_at;
      return v;
    }
    if (m_at < m_expr.size() && IsIdentStart(m_expr[m_at])) {  // an unknown name counts as 0
      while (m_at < m_expr.size() && IsIdentChar(m_expr[m_at])) ++m_at;
      return 0;
    }
    m_exprError = true;
    return 0;
  }

  // May be null, in which case an #include in kept text fails. The handler isn't owned here.
  ID3DXInclude* m_include;
  std::map<std::string, Macro> m_macros;
  std::string m_out;
  std::string m_error;
  std::string m_expr;
  size_t m_at = 0;
  bool m_exprError = false;
};

// The version token of a profile: 0xFFFE (vertex) or 0xFFFF (pixel) with
// the major and minor version; 0 for an unknown profile.
DWORD VersionToken(const char* profile) {
  static const struct {
    const char* name;
    DWORD token;
  } kProfiles[] = {{"vs_1_1", 0xFFFE0101u}, {"vs_2_0", 0xFFFE0200u}, {"vs_2_a", 0xFFFE0201u},
                   {"vs_3_0", 0xFFFE0300u}, {"ps_1_1", 0xFFFF0101u}, {"ps_1_4", 0xFFFF0104u},
                   {"ps_2_0", 0xFFFF0200u}, {"ps_2_a", 0xFFFF0201u}, {"ps_2_b", 0xFFFF0202u},
                   {"ps_3_0", 0xFFFF0300u}};
  if (!profile) return 0;
  // The match is exact, including case. The letter profiles use the minor number: ps_2_a ends in
  // 0201 and ps_2_b in 0202.
  for (const auto& p : kProfiles) {
    if (std::strcmp(p.name, profile) == 0) return p.token;
  }
  return 0;
}

// Whether the text defines a function of that name: the name, its
// parameter list, an optional semantic, then the body.
bool DefinesFunction(const std::string& text, const char* name) {
  const size_t n = std::strlen(name);
  auto skip = [&](size_t at) {
    while (at < text.size() && (IsSpace(text[at]) || text[at] == '\n')) ++at;
    return at;
  };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + n)) {
    // Demands a whole word, so looking for main passes over main2 and domain.
    if ((at > 0 && IsIdentChar(text[at - 1])) || (at + n < text.size() && IsIdentChar(text[at + n]))) continue;
    size_t e = skip(at + n);
    if (e >= text.size() || text[e] != '(') continue;
    int level = 0;
    for (; e < text.size(); ++e) {
      if (text[e] == '(') ++level;
      if (text[e] == ')' && --level == 0) break;
    }
    // If the parameter list never closes, e lands beyond the end; skip and the tests below check
    // the bound first, so the candidate is just passed over.
    e = skip(e + 1);
    if (e < text.size() && text[e] == ':') {
      e = skip(e + 1);
      while (e < text.size() && IsIdentChar(text[e])) ++e;
      e = skip(e);
    }
    // Only a body counts. A prototype ends in ';' here and a call has no '{', so the search goes
    // on to the next occurrence.
    if (e < text.size() && text[e] == '{') return true;
  }
  return false;
}

void SetErrors(ID3DXBuffer** errors, const std::string& message) {
  if (!errors) return;
  // The size includes the terminating zero, so the buffer can be read as a C string.
  D3DXCreateBuffer(static_cast<DWORD>(message.size() + 1), errors);
  std::memcpy((*errors)->GetBufferPointer(), message.c_str(), message.size() + 1);
}

}  // namespace

// Runs the stages in order: profile lookup, preprocessing, entry point check, translation, byte
// code. Each needs the previous one's result, and the first failure ends the call. Bad arguments
// give D3DERR_INVALIDCALL without a message; a failing stage gives E_FAIL with its text in errors,
// if the caller passed that pointer.
HRESULT D3DXCompileShader(const char* source, UINT sourceLength, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* functionName, const char* profile, DWORD /*flags*/, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable) {
  // Outputs are cleared before the argument checks, so they hold null on each failure path unless
  // a message is stored.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (constantTable) *constantTable = nullptr;
  if (!source || !shader || !functionName || !functionName[0]) return D3DERR_INVALIDCALL;
  const DWORD version = VersionToken(profile);
  if (!version) {
    SetErrors(errors, std::string("error: invalid profile '") + (profile ? profile : "") + "'");
    return E_FAIL;
  }
  Preprocessor pre(include);
  // The list ends at an entry with a null name. It must be entered before Run, so that the
  // source's first #if already sees it.
  for (const D3DXMACRO* d = defines; d && d->Name; ++d) pre.Define(d->Name, d->Definition);
  if (!pre.Run(source, sourceLength, 0, nullptr)) {
    SetErrors(errors, pre.Error());
    return E_FAIL;
  }
  const std::string& text = pre.Output();
  // Searches the preprocessed text, so a function in a dropped branch isn't found, while one whose
  // name comes from a macro is found under its expanded name.
  if (!DefinesFunction(text, functionName)) {
    SetErrors(errors, std::string("error: entrypoint not found: '") + functionName + "'");
    return E_FAIL;
  }
  ShaderProgramText program;
  std::string message;
  if (!TranslateHlsl(text, functionName, version, &program, &message)) {
    SetErrors(errors, message);
    return E_FAIL;
  }
  const std::vector<DWORD> code = WriteShaderByteCode(program);
  // An empty result is the writer's sign that the program doesn't fit the byte code format.
  if (code.empty()) {
    SetErrors(errors, std::string("error: the compiled shader '") + functionName + "' is too large");
    return E_FAIL;
  }
  D3DXCreateBuffer(static_cast<DWORD>(code.size() * 4), shader);
  std::memcpy((*shader)->GetBufferPointer(), code.data(), code.size() * 4);
  return D3D_OK;
}

// Finds the byte length of a shader by walking its tokens to the end token, without reading past
// size. It returns 0 if the start isn't a vertex or pixel version token or no end token is found.
UINT D3DXGetShaderSizeBounded(const void* byteCode, UINT size) {
  // The smallest shader is a version token and an end token, 8 bytes.
  if (!byteCode || size < 8) return 0;
  const UINT tokens = size / 4;
  DWORD token = 0;
  // Copied with memcpy because the byte pointer need not be aligned for a DWORD.
  std::memcpy(&token, byteCode, 4);
  const DWORD kind = token & 0xFFFF0000u;
  if (kind != 0xFFFE0000u && kind != 0xFFFF0000u) return 0;
  UINT at = 1;
  // A comment token holds its length in words in bits 16 to 30: 0x0003FFFE moves at by 1 + 3 = 4.
  // A length reaching past the buffer ends the loop, and the answer is 0.
  while (at < tokens) {
    std::memcpy(&token, static_cast<const uint8_t*>(byteCode) + at * 4, 4);
    // The size counts the end token itself: found at index 5, it gives (5 + 1) * 4 = 24 bytes.
    if (token == kEndToken) return (at + 1) * 4;
    // A comment block is skipped whole: its words may hold any value.
    at += (token & 0xFFFFu) == kCommentOpcode ? 1 + ((token >> 16) & 0x7FFFu) : 1;
  }
  return 0;
}

}  // namespace d3d9
