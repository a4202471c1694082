// Linked with one of the program's folder libraries taken whole and only
// the libraries below it (see CMakeLists.txt): it links only when nothing in
// that folder calls a folder above it. It is never run.
int main() {
  return 0;
}
