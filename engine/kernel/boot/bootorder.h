#pragma once
// What the early start routine did, in order (for the boot test).

enum class BootStep { None, TeardownRegistered, CoreStarted, MemoryBooted, Failed };

const BootStep* GetBootSteps(unsigned* count);
