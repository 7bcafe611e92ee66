#pragma once
// The main loop and the shutdown sequence. Main thread only.

// Runs passes of window messages and engine frames until quitting (and the
// save-game component is idle), then APP_Shutdown.
void APP_MainLoop();
// Stops the services and deletes the components in a fixed order.
void APP_Shutdown();

// The components that the shutdown deletes last, in their order (by
// implementation name).
const char* const* APP_GetShutdownOrder(unsigned* count);
