// Until the machine's own Service() is linked in, file operations still
// need one to call: this weak one delivers nothing. The virtual PC's
// definition replaces it wherever both are linked.
#include "pc/ports.h"

namespace pc {
[[gnu::weak]] void Service() {}
}  // namespace pc
