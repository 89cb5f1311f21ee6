// The board model, private to the rig.
#pragma once
