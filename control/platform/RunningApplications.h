#pragma once

#include "Platform.h"

// The applications running now, as the platform lists them.
QList<RunningApplication> listRunningApplications();
