// The layout of the shared memory, private to the rig.
#pragma once
