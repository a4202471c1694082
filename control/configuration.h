// PLOVER.CNF: the REMOTE end's paths and direction between runs.
#pragma once
void ReadConfiguration();
void WriteConfiguration();
