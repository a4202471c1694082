#include "control/launch.h"
// Placeholder until the start-up exchange lands.
void LaunchHost() {}
void AnnounceHost() {}
