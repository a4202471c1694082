#include "control/form.h"

FormState form;

void FormState::Reset() {
  *this = FormState();
}
