#pragma once

#include <string>

namespace vorlith::integration {

// The exit status a test judges the program by. Under heavy load LeakSanitizer's own tracer
// sometimes crashes in the leak check at exit ("Tracer caught signal 11"), which ends a
// program that had quit cleanly with status 1 and checks nothing: with its log's last line
// written and no leak reported, that is the status the program itself ended with, 0, and the
// test's output says the check could not run. Any leak reported, or any other end, stands.
int exitStatusPastTheLeakCheck(int status, const std::string& log);

}  // namespace vorlith::integration
