// `hostcrypt calibrate`: what known values show of another installation's constants.
#pragma once

// argv[1] is "calibrate". Returns the exit status.
int RunCalibrate(int argc, const char* const* argv);

const char* CalibrateHelpText();
