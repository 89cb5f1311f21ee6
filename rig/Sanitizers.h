// ZORVEL48_TSAN is defined when the thread sanitizer instruments the build (g++ and clang spell it
// differently), for the few places that must tell it about synchronisation it cannot see;
// ZORVEL48_SANITIZED when either sanitizer does.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZORVEL48_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEL48_TSAN 1
#endif
#endif

#if defined(ZORVEL48_TSAN) || defined(__SANITIZE_ADDRESS__)
#define ZORVEL48_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEL48_SANITIZED 1
#endif
#endif
