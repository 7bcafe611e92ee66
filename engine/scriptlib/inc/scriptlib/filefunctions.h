#pragma once
// The script file functions keep the files scripts opened, the one VazIzir
// read stream and the executable path text until this closes them all
// (the core library does when it goes).
namespace scriptlib {

void CloseScriptFiles();

}  // namespace scriptlib
