#pragma once
// Each interpreter context keeps a decoded form of the local-variable instruction
// groups it runs beside the code: locals as offsets in the frame's block,
// the operator and the jump already known. It is keyed by the group's
// address and by the locals description it was decoded against, and it is
// thrown away whenever code cells, a description's entries or the function
// registry may have changed. The code builders, the linker, the freeing
// of descriptions and the registry call Forget themselves; anything
// else that rewrites the structure of code in place (instruction ids,
// local numbers, jump offsets) or a description's entries must call it too.
namespace AIDecodedCode {

// Drops every decoded group and run of the current context; the next run
// decodes again. (Another context forgets when it becomes current.)
void Forget();

// What a call keyword's resolution may answer changed: a model's buckets
// stored or freed, the procedure-list generation advanced. The current
// context's remembered calls and the calls its runs took in stop holding.
void ResolutionsChanged();

}  // namespace AIDecodedCode
