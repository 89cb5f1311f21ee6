// ZORVEL48_TSAN is defined when the thread sanitizer instruments the build (g++ and clang spell it
// differently), for the few places that must tell it about synchronisation it cannot see.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZORVEL48_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEL48_TSAN 1
#endif
#endif
