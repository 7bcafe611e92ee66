/*
 * Builds stack-machine source as text, so one helper's result can be another's object, argument or
 * value. Method, New and CallFn begin with Args, because the arguments and their count must lie
 * under the target and the name. Names and literals go in as given, so a string literal brings its
 * own quotes.
 */
#pragma once
// Short assembler forms (avmtext.h) of common expressions: each pushes one
// value, or, for Call, runs a method and drops its result.
#include <string>
#include <vector>

namespace plyx::testsupport {

inline std::string Lit(const std::string& literal) { return "push " + literal + "\n"; }
// The first part is read as a variable and each later one as a member of the value before it:
// a.b.c gives one GetVariable, then two GetMember.
inline std::string Get(const std::string& path) {
  std::string code;
  size_t at = 0;
  for (bool first = true;; first = false) {
    const size_t dot = path.find('.', at);
    const std::string part = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    code += "push \"" + part + "\"\n" + (first ? "GetVariable\n" : "GetMember\n");
    if (dot == std::string::npos) return code;
    at = dot + 1;
  }
}
// The last argument is pushed first, so the first one ends up just under the count, where the call
// looks for it.
inline std::string Args(const std::vector<std::string>& args) {
  std::string code;
  for (size_t i = args.size(); i-- > 0;) code += args[i];
  return code + "push " + std::to_string(args.size()) + "\n";
}
inline std::string Method(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
  return Args(args) + object + "push \"" + method + "\"\nCallMethod\n";
}
inline std::string New(const std::string& cls, const std::vector<std::string>& args) {
  // For a.b.C the object a.b is fetched and NewMethod builds its member C; a name without a dot
  // goes to NewObject.
  const size_t dot = cls.rfind('.');
  if (dot == std::string::npos) return Args(args) + "push \"" + cls + "\"\nNewObject\n";
  return Args(args) + Get(cls.substr(0, dot)) + "push \"" + cls.substr(dot + 1) + "\"\nNewMethod\n";
}
// ASnative(group, index).
inline std::string Native(int group, int index) {
  return "push " + std::to_string(index) + "\npush " + std::to_string(group) + "\npush 2\npush \"ASnative\"\nCallFunction\n";
}
// fn(args...) of a variable holding a function.
inline std::string CallFn(const std::string& fn, const std::vector<std::string>& args) {
  return Args(args) + "push \"" + fn + "\"\nCallFunction\n";
}
// "var name = value; <then>" as one expression's code.
inline std::string With(const std::string& name, const std::string& value, const std::string& then) {
  return "push \"" + name + "\"\n" + value + "DefineLocal\n" + then;
}
inline std::string Call(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
  return Method(object, method, args) + "Pop\n";
}

}  // namespace plyx::testsupport
