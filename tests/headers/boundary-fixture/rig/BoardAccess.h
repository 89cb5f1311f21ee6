// One of the rig's public headers.
#pragma once
