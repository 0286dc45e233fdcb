// The application's test program shows web pages and plays media: GTK, Pango, fontconfig,
// WebKit and GLib keep process-wide caches that LeakSanitizer would report. Named once here
// for every test file of the program; leaks of our own code are still reported.
#include "platform/web/WebTestSupport.h"

VORLITH_WEB_LEAK_SUPPRESSIONS()
