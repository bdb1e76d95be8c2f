#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavrin::fuzz {

/// Ends the run as a finding when a rule is broken, naming the rule.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

/// A fresh folder under /tmp for the files one target writes, made once per process.
inline std::string scratchFolder(const char* name) {
    std::string dir = std::string("/tmp/tavrin_") + name + "_XXXXXX";
    check(::mkdtemp(dir.data()) != nullptr, "no temporary folder");
    return dir;
}

} // namespace tavrin::fuzz
