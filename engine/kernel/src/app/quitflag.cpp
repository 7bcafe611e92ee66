/*
 * Keeps one process-wide quit flag; release stores pair with acquire loads, so threads can share
 * it without locks.
 */
#include "kernel/app/quitflag.h"

#include <atomic>

namespace {
std::atomic<bool> g_QuitRequested{false};
}

bool APP_IsQuitRequested() { return g_QuitRequested.load(std::memory_order_acquire); }

void APP_SetQuitRequested() { g_QuitRequested.store(true, std::memory_order_release); }

void APP_ClearQuitRequested() { g_QuitRequested.store(false, std::memory_order_release); }
