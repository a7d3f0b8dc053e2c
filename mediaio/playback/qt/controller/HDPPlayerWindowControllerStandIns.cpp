// Stand-ins for operations of the player window controller whose own files come later:
// each answers as a window without that feature would. Whoever defines one in its own
// file removes it here (each stands alone between blank lines).

#include "controller/HDPPlayerWindowController.hpp"

namespace mediorb {

}  // namespace mediorb
