/*
 * Gives formAccess its start values and lets Reset restore them: an empty field, a cursor left
 * where it is, and answer 0.
 */
#include "transfer/form_access.h"

namespace transfer {

namespace {

std::string_view NoField() {
  return {};
}
void LeaveCursor() {}
uint8_t NoAnswer(std::string_view) {
  return 0;
}

constexpr FormAccess kDefaultAccess = {
    .fileNameField = NoField,
    .placeCursor = LeaveCursor,
    .awaitAnswer = NoAnswer,
};

}  // namespace

FormAccess formAccess = kDefaultAccess;

void FormAccess::Reset() {
  *this = kDefaultAccess;
}

}  // namespace transfer
