#include "testsupport/plyx/demomenu.h"

#include <string>

#include "testsupport/plyx/avmtext.h"
#include "testsupport/plyx/swfwriter.h"

namespace plyx::testsupport {

std::vector<uint8_t> DemoMenuMovie() {
  const std::string script = R"(
    push "title", "MORVAN"
    SetVariable
    push "presses", 0
    SetVariable
    function "PlyxPadButtonPressed" pressedEnd "pad" "name"
    push "presses", "presses"
    GetVariable
    push 1
    Add2
    SetVariable
    push "lastButton", "name"
    GetVariable
    SetVariable
    pressedEnd:
    Stop
    End
  )";
  std::vector<uint8_t> code;
  std::string error;
  if (!AssembleText(script, &code, nullptr, &error)) return {};
  // 800 x 450 pixels in twips.
  return SwfWriter("UEF", 8, SwfRect{0, 16000, 0, 9000}, 30 << 8, 1)
      .SetBackgroundColor(16, 24, 40)
      .DoAction(code)
      .ShowFrame()
      .End()
      .Finish();
}

}  // namespace plyx::testsupport
