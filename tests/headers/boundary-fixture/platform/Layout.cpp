// Reaches into the layout of the shared memory.
#include "RigLayout.h"
