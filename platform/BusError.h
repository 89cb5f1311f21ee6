// A bus error inside a truncated rig, said in one line.
#pragma once

#include <string>

namespace zorvel48::rig {
struct RigShared;
}  // namespace zorvel48::rig

namespace zorvel48::platform {

// A rig mapped into this process: a bus error inside it (the object was truncated) is reported.
void WatchRigMapping(const rig::RigShared* rig, const std::string& name);
void ForgetRigMapping(const rig::RigShared* rig);

}  // namespace zorvel48::platform
