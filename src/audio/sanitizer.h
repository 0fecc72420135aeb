#pragma once
// Orderings that the thread sanitizer cannot see, told to it; nothing in other builds.
//
// JACK hands a port's buffer from the client that writes it to the clients that read it
// through the server's futexes in shared memory. A client that acquires the buffer before
// it touches it in its process callback, and releases it after, gives the sanitizer the
// graph's order, so only a real race is reported.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace rondelia::audio {

inline void sanitizerAcquire([[maybe_unused]] const void* address) { // [any]
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(address));
#endif
}

inline void sanitizerRelease([[maybe_unused]] const void* address) { // [any]
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(address));
#endif
}

} // namespace rondelia::audio
