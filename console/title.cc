/*
 * Remembers the title last shown so a repeat writes nothing and a put-back happens only while one
 * is shown, counting each change for tests.
 */
#include "console/title.h"

#include <string>

#include "console/renderer.h"
#include "pc/ports.h"

namespace console {
namespace {

std::string shownTitle;
int titleChanges = 0;

}  // namespace

void ShowTitle(std::string_view text) {
  pc::Service();
  // An empty text is never treated as a repeat, so it always reaches the renderer.
  if (!text.empty() && text == shownTitle) return;
  shownTitle = text;
  ++titleChanges;
  renderer::SetTitle(text);
}

void PutBackTitle() {
  pc::Service();
  if (shownTitle.empty()) return;
  shownTitle.clear();
  ++titleChanges;
  renderer::PutBackTitle();
}

namespace test {
std::string_view ShownTitle() {
  return shownTitle;
}
int TitleChanges() {
  return titleChanges;
}
}  // namespace test

}  // namespace console
