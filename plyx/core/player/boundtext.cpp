// The player's table of text fields bound to variables.
#include "plyx/classes/text/edittext.h"
#include "plyx/core/player/playercore.h"

namespace plyx {

// Removing the field first keeps it in the list at most once; binding it again moves it to the
// head instead of linking it to itself.
void PlayerCore::BindTextField(EditText* field) {
  UnbindTextField(field);
  field->SetNextBound(boundText_);
  boundText_ = field;
}

// A field that is not in the list matches nothing, and its link stays untouched.
void PlayerCore::UnbindTextField(EditText* field) {
  EditText* previous = nullptr;
  for (EditText* f = boundText_; f; previous = f, f = f->NextBound()) {
    if (f != field) continue;
    if (previous) previous->SetNextBound(f->NextBound());
    else boundText_ = f->NextBound();
    field->SetNextBound(nullptr);
    return;
  }
}

void PlayerCore::UpdateBoundTextFields() {
  for (EditText* field = boundText_; field; field = field->NextBound()) field->RefreshFromVariable();
}

}  // namespace plyx
