// How a program a test started ended, judged the same way by every fixture that starts one
// (shelltest::Program, ipctest::PeerProcess, RunToEnd, the drarc and DrausbX scripts).
#pragma once

#include <optional>
#include <string>

namespace dra::testing {

// Judges a program's end once the test has waited for it: a sanitizer's report in what it wrote
// (the file `output`: its standard error, or a file that takes it among other output) fails the
// test whatever the status, and so does a status other than `expected` when one is given
// (`status`: the exit code, or minus the signal that ended it; -1000: it did not end). `how`
// says how it was ended ("ended by the test's SIGTERM"). One failure names all that is wrong.
void JudgeProgramEnd(const std::string& program, const std::string& output, int status,
                     std::optional<int> expected = std::nullopt, const std::string& how = "");

// The first line of a sanitizer's report in `text` (AddressSanitizer, LeakSanitizer,
// ThreadSanitizer, UndefinedBehaviorSanitizer), "" when there is none.
std::string SanitizerReport(const std::string& text);

}  // namespace dra::testing
