// Libraries opened at run time rather than linked: the desktop's (GTK, the
// application indicator, libnotify) cost about 13 MB of resident memory and
// 15 ms of start-up once linked, which a server without a desktop would pay
// for nothing.
//
// A unit lists the functions it calls as pointers named like them, in its
// own namespace, where they hide the library's declarations: its code (and
// the libraries' macros, which call functions by name) reads as if linked.
// The headers still give every pointer its exact type.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

// For the function list of a unit: QM_DL_DECLARE declares a pointer,
// QM_DL_BIND sets it from the library `lib` (a void*), or clears `ok`.
// `name` is a function's name, which cannot be put in parentheses here.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QM_DL_DECLARE(name) decltype(&::name) name = nullptr;
#define QM_DL_BIND(name) ok = ::qm::dl::bind(lib, #name, name) && ok;

namespace qm::dl {

// The first of the library names that opens, kept open for the process; or
// nullptr when none is installed.
inline void* open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
    }
    return nullptr;
}

// Looks `name` up in the library and the libraries it depends on.
template <typename F>
bool bind(void* lib, const char* name, F*& fn) {
    fn = reinterpret_cast<F*>(dlsym(lib, name));
    return fn != nullptr;
}

}  // namespace qm::dl
