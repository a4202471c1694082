/*
 * Holds the one shared form; Reset replaces it with a default-constructed FormState.
 */
#include "control/form.h"

namespace control {

FormState form;

void FormState::Reset() {
  *this = FormState();
}

}  // namespace control
