#include "control/quit_dialog.h"
// Placeholder until the quit dialog lands.
void QuitDialog() {}
