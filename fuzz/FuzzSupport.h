#pragma once

// What the fuzz targets share: a check that aborts with a message (so
// libFuzzer records the input), and a Qt application for code that asks for one.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                           \
    do {                                                                                                           \
        if (!(cond)) {                                                                                             \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                     \
            std::abort();                                                                                          \
        }                                                                                                          \
    } while (0)

namespace velquin::fuzz {

inline void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

} // namespace velquin::fuzz
