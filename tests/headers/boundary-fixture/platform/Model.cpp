// Reaches into the board model.
#include <Board.h>
