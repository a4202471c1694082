// ESC: the quit question, at both ends.
#pragma once
void QuitDialog();
