#include "control/configuration.h"
// Placeholder until the configuration file lands.
void ReadConfiguration() {}
void WriteConfiguration() {}
