// Keeping the service's settings across a change of its registration. Registering the service writes
// the shipped defaults over the values of its Parameters key (control password, run account, timings,
// files), and unregistering it deletes the key; the package runs both on every upgrade and removal,
// after which an administrator's settings must still be there. RunKeepingParameters reads every value
// of the key before the command and writes each back after it, byte for byte with its type, so no
// value is ever turned into text, passed on a command line or written to a file on the way.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kaldera::packaging {

// HKLM\SOFTWARE\Brenholt\KALDERA\Services\Tallowin\Parameters, below HKEY_LOCAL_MACHINE.
std::string ServiceParametersPath();

// Runs `command` (argv[0] looked up along PATH) with the values of the service's Parameters key kept:
// those present before it are set again after it, whatever it did to them; values it added stay. A
// key that does not exist keeps nothing. The exit status: the command's when it ran and exited (1 when
// it ended otherwise), except that a key that cannot be read keeps the command from running and a value
// that cannot be written back is an error (1), each reported on `err` without the value's data.
int RunKeepingParameters(const std::vector<std::string>& command, std::ostream& err);

}  // namespace kaldera::packaging
