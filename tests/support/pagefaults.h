#pragma once

#include <sys/resource.h>

// A sanitizer maps shadow memory of its own on the first access to a page: the page faults
// counted then are its, not the code's under test.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool FaultsAreOwn = false;
#else
constexpr bool FaultsAreOwn = true;
#endif

// The page faults the calling thread has taken so far.
inline long threadPageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}
