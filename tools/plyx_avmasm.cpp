// plyx_avmasm: assembles a text source of action bytecode (the syntax of
// tools/plyxauthoring/avmtext.h) into a one-frame movie (SetBackgroundColor,
// DoAction, ShowFrame, End) and writes it as a C++ byte array, so the player
// carries its built-in set-up movies as constant data. An error in the
// source names its line and exits with code 1, which fails the build.
//
//   plyx_avmasm <source.avm> <output.inc> <array name>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/plyxauthoring/avmtext.h"
#include "tools/plyxauthoring/swfwriter.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: plyx_avmasm <source.avm> <output.inc> <array name>\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::vector<uint8_t> code;
  uint8_t version = 8;
  std::string error;
  if (!plyx::authoring::AssembleText(source.str(), &code, &version, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  plyx::authoring::SwfWriter movie("FWS", version, plyx::authoring::SwfRect{}, 12 << 8, 1);
  movie.SetBackgroundColor(255, 255, 255).DoAction(code).ShowFrame().End();
  const std::vector<uint8_t> bytes = movie.Finish();
  std::ostringstream out;
  out << "// Written by plyx_avmasm from " << argv[1] << "; do not edit.\n";
  out << "static const unsigned char " << argv[3] << "[" << bytes.size() << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 ? " " : "\n    ") << static_cast<unsigned>(bytes[i]) << ",";
  out << "\n};\n";
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  if (!file) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
