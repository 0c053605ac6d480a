// Preloaded by scripts/test-asan into every program the tests start. In a sanitized program that
// draws on an X display (QT_QPA_PLATFORM=xcb), it opens the libraries named in
// OVRA_ASAN_KEEP_LOADED (colon-separated paths) for good (RTLD_NODELETE).
//
// Why: Mesa's GL driver is loaded when the first window gets its GL context and unloaded again when
// the X connection closes, before LeakSanitizer looks at the heap at exit. The blocks the driver
// still points to from its own data are then seen as leaked (nothing mapped points to them any
// more), and their stacks show an unloaded, nameless module that no suppression can name. Kept
// loaded, its data stays mapped and scanned, and its frames keep their library's name.
//
// Not sanitized programs (the web engine's helper, node, Xvfb) are left as they are.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void keep_loaded(void) {
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* list = getenv("OVRA_ASAN_KEEP_LOADED");
    if (platform == NULL || strcmp(platform, "xcb") != 0 || list == NULL)
        return;
    if (dlsym(RTLD_DEFAULT, "__asan_init") == NULL)
        return;
    char path[4096];
    while (*list != '\0') {
        size_t length = strcspn(list, ":");
        if (length > 0 && length < sizeof path) {
            memcpy(path, list, length);
            path[length] = '\0';
            // A library that cannot be opened is simply not kept: the run reports what it reports.
            (void)dlopen(path, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
        list += length;
        if (*list == ':')
            ++list;
    }
}
