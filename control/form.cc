#include "control/form.h"

FieldText fieldText[3];
FieldText editLine;
uint16_t currentRow = 1;
uint16_t cursorColumn = 14;
bool insertMode = false;
uint8_t currentKey = 0;

pc::Text<80> filePath;
