/*
 * Gives native script functions access to the running call through the thread of AIContext and
 * AIStack: its target instance or object, the frame step and the argument stack. Without a context
 * the getters answer null or 0, so callers check the result, not the context.
 */
#include "scriptlib/calltarget.h"

#include "script/aistack.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"

Modifier* SCR_TakeCurrentInstance() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? context->TakeCurrentInstance() : nullptr;
}

Modifier_SCR* SCR_TakeCurrentScript() {
  Modifier* modifier = SCR_TakeCurrentInstance();
  return modifier != nullptr && modifier->mu32_Kind == Modifier_SCR::kKind ? static_cast<Modifier_SCR*>(modifier)
                                                                            : nullptr;
}

// Puts the home instance back as the current one, for functions that work without a target
// instance.
void SCR_ResetCurrentInstance() {
  if (AIContext* context = AIContext::Get()) context->m_CurrentInstance = context->m_HomeInstance;
}

Gao* SCR_TakeCurrentObject() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? context->TakeCurrentObject() : nullptr;
}

float SCR_FrameStep() {
  const AIContext* context = AIContext::Get();
  return context != nullptr ? context->mf_FrameStep : 0.0f;
}

Modifier* SCR_PopModifier() { return AIStack::PopModifier(); }

bool SCR_PushMatrix(const mth::Matrix44& matrix) {
  static_assert(sizeof(mth::Matrix44) == 64);
  return AIStack::PushValue(&matrix, sizeof(matrix)) != nullptr;
}
