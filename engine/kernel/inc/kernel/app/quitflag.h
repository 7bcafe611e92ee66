#pragma once
// The application's quit flag: set once the close request has been seen at
// the end of a main-loop pass. Threads of the engine read it to take their
// quitting path. Owned by the application shell: start-up clears it with
// the close request (APP_ResetQuitRequest, kernel/app/window.h), so every
// session starts without it.

bool APP_IsQuitRequested();
void APP_SetQuitRequested();
void APP_ClearQuitRequested();
