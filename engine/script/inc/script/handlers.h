#pragma once
// Handlers that several registrations share.
#include "script/cell.h"

// Placeholder ids (types and keywords without behaviour): abort.
AIResult AIEval_Void(AICell* instruction);
// Stores the 4-byte value on top into the variable below it, then ends the
// statement (also the dynamic array's granularity setter).
AIResult AIEval_Affect4(AICell* instruction);
