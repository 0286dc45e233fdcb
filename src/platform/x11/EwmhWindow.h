#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vorlith::platform::ewmh {

// A property holding 32-bit X values (windows, atoms, cardinals); empty when absent or of
// another type. At most `maxLength` values are read.
std::vector<unsigned long> longList(Display* display, Window window, const char* property, Atom itemType,
                                    long maxLength);

// The root window's children, bottom to top.
std::vector<Window> rootChildren(Display* display, Window root);

// The level a window manager stacks `window` at, from its EWMH type and state, in the
// numbering of `WindowLevel`.
int levelOf(Display* display, Window window, bool overrideRedirect);

// Whether `atoms` holds the atom named `name`.
bool hasAtom(Display* display, const std::vector<unsigned long>& atoms, const char* name);

// Keeps Xlib from ending the process on errors about windows that vanished while they were
// read; every error that comes meanwhile is dropped. One at a time, on the main thread.
class IgnoredErrors {
public:
    explicit IgnoredErrors(Display* display);
    ~IgnoredErrors();
    IgnoredErrors(const IgnoredErrors&) = delete;
    IgnoredErrors& operator=(const IgnoredErrors&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace vorlith::platform::ewmh
