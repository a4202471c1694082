// The start-up exchange: the REMOTE launches the HOST and fills its form.
#pragma once
void LaunchHost();
void AnnounceHost();
