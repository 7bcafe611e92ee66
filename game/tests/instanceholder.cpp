// Holds the game's instance mutex for the end-to-end test, as a running
// first instance would: prints "ready" once it holds it and keeps it until
// its standard input ends. Exit code 2 when another process holds it. The
// name takes the prefix of MORVAN_INSTANCE_PREFIX, as the game's does.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kernel/app/entry.h"
#include "win32/error.h"
#include "win32/sync.h"

int main() {
  APP_SetInstanceNamePrefix(std::getenv("MORVAN_INSTANCE_PREFIX"));
  char name[256];
  APP_GetInstanceObjectName(kInstanceMutexName, name, sizeof(name));
  win32::HANDLE mutex = win32::CreateMutexA(nullptr, win32::FALSE, name);
  if (!mutex || win32::GetLastError() == win32::ERROR_ALREADY_EXISTS) return 2;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  win32::CloseHandle(mutex);
  return 0;
}
