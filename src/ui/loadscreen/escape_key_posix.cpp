// No keyboard here: the poll never sees ESC.
#include "ui/loadscreen/escape_key.h"

namespace qv::ui {

bool EscapeKeyDown() { return false; }

}  // namespace qv::ui
