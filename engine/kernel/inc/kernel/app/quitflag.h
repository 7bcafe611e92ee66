#pragma once
// The application's quit flag: set once the close request has been seen at
// the end of a main-loop pass, never cleared. Threads of the engine read it
// to take their quitting path.

bool APP_IsQuitRequested();
void APP_SetQuitRequested();
