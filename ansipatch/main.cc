#include "ansipatch/ansipatch.h"

int main() {
  return RunAnsiPatch();
}
