// Reaches the board through the rig's functions.
#include "BoardAccess.h"
