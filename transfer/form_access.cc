#include "transfer/form_access.h"

FormAccess formAccess = {};
