// The shared library of the probe program: found beside the program through its $ORIGIN runpath.
#pragma once

// The probe's exit status: 0.
__attribute__((visibility("default"))) int ProbeStatus();
