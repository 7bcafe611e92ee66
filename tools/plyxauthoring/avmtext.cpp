/*
 * Turns assembler text into action bytecode by driving one AvmAsm a line at a time. AssembleText
 * splits the source; Line cuts a line into tokens and picks the action by the first one, with
 * longer argument lists handed to helpers through args_. A label is created at its first mention,
 * by a branch or by its own line, so code can refer forward to a place not yet reached. Finish has
 * to come after the last line, because that is when unbound labels can be told and offsets
 * resolved. The first failure ends the run, and the output code is then left as it was.
 */
#include "tools/plyxauthoring/avmtext.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tools/plyxauthoring/avmasm.h"

namespace plyx::authoring {
namespace {



// quoted keeps the text "12" apart from the integer 12. The surrounding quotes are gone and
// escapes already replaced in text.
struct Token {
  bool quoted = false;
  std::string text;
};

// A quote opens a text at the start of a token; inside a bare word it is an ordinary character, so
// a"b is one token while "a"b gives two. An empty text "" still yields a token, but a bare token
// has at least one character.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // A semicolon inside a quoted text does not get here, since the inner loop consumes the text
    // whole.
    if (c == ';') break;
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
      continue;
    }
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          const char e = line[i++];
          d = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        t.text.push_back(d);
      }
      if (!closed) {
        *error = "unterminated text";
        return false;
      }
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ',' &&
             line[i] != ';')
        t.text.push_back(line[i++]);
    }
    out->push_back(t);
  }
  return true;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8. The whole string must be used
// up, so 12x fails. A huge positive number saturates in strtoll and then fails the caller's upper
// limit.
bool ParseInt(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 0);
  return end && *end == 0;
}

class TextAssembler {
 public:
  // Blank and comment-only lines succeed without emitting anything. On false, error holds the
  // reason without a line number, which AssembleText adds.
  bool Line(const std::string& line, std::string* error) {
    std::vector<Token> tokens;
    if (!Tokenize(line, &tokens, error)) return false;
    if (tokens.empty()) return true;
    const Token& head = tokens[0];
    if (head.quoted) return Fail(error, "a line starts with an action name");
    const std::string& op = head.text;
    // A label must stand alone on its line; a single colon is not one and falls through to the
    // unknown action error.
    if (tokens.size() == 1 && op.size() > 1 && op.back() == ':') {
      const std::string name = op.substr(0, op.size() - 1);
      // labels_ cannot answer this, as a forward branch may already have put the name there;
      // bound_ records the binding itself.
      if (bound_.count(name)) return Fail(error, "label bound twice: " + name);
      bound_[name] = true;
      asm_.Bind(LabelOf(name));
      return true;
    }
    // The helpers read their arguments here, so the list is replaced for each action and holds no
    // leftovers.
    args_.assign(tokens.begin() + 1, tokens.end());
    if (op == ".version") return Version(error);
    if (op == "push") return PushValues(error);
    if (op == "constants") {
      std::vector<std::string> entries;
      for (const Token& t : args_) {
        if (!t.quoted) return Fail(error, "constants take texts");
        entries.push_back(t.text);
      }
      asm_.ConstantPool(entries);
      return true;
    }
    if (op == "jump" || op == "if") {
      if (args_.size() != 1 || args_[0].quoted) return Fail(error, op + " takes one label");
      if (op == "jump")
        asm_.Jump(LabelOf(args_[0].text));
      else
        asm_.If(LabelOf(args_[0].text));
      return true;
    }
    if (op == "function") return Function(error);
    if (op == "function2") return Function2(error);
    if (op == "try") return Try(error);
    if (op == "with") {
      if (args_.size() != 1 || args_[0].quoted) return Fail(error, "with takes one label");
      asm_.With(LabelOf(args_[0].text));
      return true;
    }
    if (op == "store" || op == "geturl2") {
      long long v = 0;
      if (args_.size() != 1 || !ParseInt(args_[0].text, &v) || v < 0 || v > 255)
        return Fail(error, op + " takes one byte");
      if (op == "store")
        asm_.StoreRegister(static_cast<uint8_t>(v));
      else
        asm_.GetURL2(static_cast<uint8_t>(v));
      return true;
    }
    // Call has code 0x9E, which the general path at the end refuses, so it is emitted by number
    // with an empty body.
    if (op == "Call") {
      if (!args_.empty()) return Fail(error, "call takes its frame from the stack");
      asm_.Op(uint8_t{0x9E});
      return true;
    }
    if (op == "settarget") {
      if (args_.size() != 1 || !args_[0].quoted) return Fail(error, "settarget takes one text");
      asm_.SetTarget(args_[0].text);
      return true;
    }
    const int32_t code = AvmAsm::CodeOf(op);
    // Codes from 0x80 up carry a length and a body, so they need a form of their own above; here
    // they are refused rather than written with an empty body.
    if (code < 0 || code >= 0x80 || !args_.empty()) return Fail(error, "unknown action or stray arguments: " + op);
    asm_.Op(static_cast<uint8_t>(code));
    return true;
  }

  // Unbound labels are looked for first so that the message can give the source name. End is
  // appended afterwards, so a label on the last line stands for the End action. code is assigned
  // after error has proved empty.
  bool Finish(std::vector<uint8_t>* code, std::string* error) {
    for (const auto& [name, id] : labels_)
      if (!bound_.count(name)) return Fail(error, "label never bound: " + name);
    asm_.End();
    *error = asm_.Error();
    if (!error->empty()) return false;
    *code = asm_.Bytes();
    return true;
  }

  // Reported to the caller without affecting the code emitted here. When .version occurs more than
  // once, the last one counts.
  uint8_t version = 8;

 private:
  static bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }
  // The same name gives the same label whether it is first used or first bound.
  AvmAsm::Label LabelOf(const std::string& name) {
    auto it = labels_.find(name);
    if (it != labels_.end()) return it->second;
    const AvmAsm::Label label = asm_.NewLabel();
    labels_[name] = label;
    return label;
  }
  bool Version(std::string* error) {
    long long v = 0;
    if (args_.size() != 1 || !ParseInt(args_[0].text, &v) || v < 1 || v > 255)
      return Fail(error, ".version takes a number");
    version = static_cast<uint8_t>(v);
    return true;
  }
  // Works out a pushed value's type from its spelling: quoted text, then the fixed words, then
  // registers and constants, then numbers. A digit must follow r or c for the third case.
  bool Value(const Token& t, AvmAsm::Value* out, std::string* error) {
    if (t.quoted) {
      *out = AvmAsm::Str(t.text);
      return true;
    }
    const std::string& s = t.text;
    if (s == "null") *out = AvmAsm::Null();
    else if (s == "undefined") *out = AvmAsm::Undef();
    else if (s == "true") *out = AvmAsm::Bool(true);
    else if (s == "false") *out = AvmAsm::Bool(false);
    else if ((s[0] == 'r' || s[0] == 'c') && s.size() > 1 && std::isdigit(static_cast<unsigned char>(s[1]))) {
      long long v = 0;
      // Registers stop at 255 and constants at 65535. The short constant form is taken below 256,
      // so c7 becomes C8 and c300 becomes C16.
      if (!ParseInt(s.substr(1), &v) || v < 0 || v > (s[0] == 'r' ? 255 : 65535))
        return Fail(error, "bad register or constant: " + s);
      *out = s[0] == 'r' ? AvmAsm::Reg(static_cast<uint8_t>(v))
                         : v < 256 ? AvmAsm::C8(static_cast<uint8_t>(v)) : AvmAsm::C16(static_cast<uint16_t>(v));
    } else {
      long long v = 0;
      // A point or exponent asks for a double even when the value is whole: 2 is an integer, 2.0 a
      // double. Hexadecimal spellings and whole numbers outside 32 bits, such as 3000000000, also
      // go to strtod.
      if (s.find_first_of(".eE") == std::string::npos && s.find("0x") == std::string::npos && ParseInt(s, &v) &&
          v >= INT32_MIN && v <= INT32_MAX) {
        *out = AvmAsm::Int(static_cast<int32_t>(v));
      } else {
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        if (!end || *end) return Fail(error, "bad value: " + s);
        *out = AvmAsm::Double(d);
      }
    }
    return true;
  }
  // Values are collected before emission, so they share one Push action and a bad value leaves the
  // assembler untouched.
  bool PushValues(std::string* error) {
    if (args_.empty()) return Fail(error, "push takes values");
    std::vector<AvmAsm::Value> values;
    for (const Token& t : args_) {
      AvmAsm::Value v;
      if (!Value(t, &v, error)) return false;
      values.push_back(v);
    }
    asm_.Push(values);
    return true;
  }
  // The end label normally has no position yet; its own line further down binds it and thereby
  // fixes the body size.
  bool Function(std::string* error) {
    if (args_.size() < 2 || !args_[0].quoted || args_[1].quoted)
      return Fail(error, "function takes a name text, an end label and parameter texts");
    std::vector<std::string> params;
    for (size_t i = 2; i < args_.size(); ++i) {
      if (!args_[i].quoted) return Fail(error, "parameters are texts");
      params.push_back(args_[i].text);
    }
    asm_.DefineFunction(args_[0].text, params, LabelOf(args_[1].text));
    return true;
  }
  bool Function2(std::string* error) {
    long long regs = 0, flags = 0;
    // The size test comes first because the later tests index args_ and subtract 4 from its size.
    // function2 "f" 3 0 end 1 "a" has six arguments: four fixed ones and one pair.
    if (args_.size() < 4 || !args_[0].quoted || !ParseInt(args_[1].text, &regs) || regs < 0 || regs > 255 ||
        !ParseInt(args_[2].text, &flags) || flags < 0 || flags > 0xFFFF || args_[3].quoted ||
        (args_.size() - 4) % 2 != 0)
      return Fail(error, "function2 takes a name, registers, flags, an end label and register/name pairs");
    std::vector<AvmAsm::Param> params;
    for (size_t i = 4; i < args_.size(); i += 2) {
      long long reg = 0;
      if (!ParseInt(args_[i].text, &reg) || reg < 0 || reg > 255 || !args_[i + 1].quoted)
        return Fail(error, "a parameter is a register and a name text");
      params.push_back(AvmAsm::Param{static_cast<uint8_t>(reg), args_[i + 1].text});
    }
    asm_.DefineFunction2(args_[0].text, static_cast<uint8_t>(regs), static_cast<uint16_t>(flags), params,
                         LabelOf(args_[3].text));
    return true;
  }
  // The last argument selects how the exception is caught: a text is a variable name, rN a
  // register.
  bool Try(std::string* error) {
    long long flags = 0;
    if (args_.size() != 5 || !ParseInt(args_[0].text, &flags) || flags < 0 || flags > 7)
      return Fail(error, "try takes flags, three labels and a catch name or register");
    uint8_t reg = 0;
    std::string name;
    if (args_[4].quoted) {
      name = args_[4].text;
    } else {
      long long r = 0;
      if (args_[4].text.size() < 2 || args_[4].text[0] != 'r' || !ParseInt(args_[4].text.substr(1), &r) || r > 255)
        return Fail(error, "bad catch register");
      reg = static_cast<uint8_t>(r);
      // The register form sets its flag itself, so flags 1 with r2 is emitted as 5.
      flags |= 4;
    }
    asm_.Try(static_cast<uint8_t>(flags), LabelOf(args_[1].text), LabelOf(args_[2].text), LabelOf(args_[3].text),
             name, reg);
    return true;
  }

  AvmAsm asm_;
  std::vector<Token> args_;
  std::map<std::string, AvmAsm::Label> labels_;
  // Names whose own line has been seen; Finish compares labels_ against it.
  std::map<std::string, bool> bound_;
};

}  // namespace

// On success error is emptied. version may be null when the caller has no use for it.
bool AssembleText(const std::string& source, std::vector<uint8_t>* code, uint8_t* version, std::string* error) {
  TextAssembler assembler;
  std::istringstream in(source);
  std::string line, message;
  // Numbers start at 1 and include blank lines. A carriage return left by getline is white space
  // to Tokenize.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!assembler.Line(line, &message)) {
      *error = "line " + std::to_string(number) + ": " + message;
      return false;
    }
  }
  // These faults belong to no single line, so the message goes out without a number.
  if (!assembler.Finish(code, &message)) {
    *error = message;
    return false;
  }
  if (version) *version = assembler.version;
  error->clear();
  return true;
}

}  // namespace plyx::authoring
