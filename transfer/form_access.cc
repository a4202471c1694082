#include "transfer/form_access.h"

FormAccess formAccess = {};
pc::DosFile transferFile;
