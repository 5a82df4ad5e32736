#pragma once

// Asks, application-modally, whether to restart now for a downloaded update:
// "Your update is ready", with "Restart Now" (the default button) and
// "Later" (Escape). True for "Restart Now".
bool runUpdateRestartAlert();
