// The login item and the launch mark live with the other desktop services.
#pragma once

#include "mac/services.h"
