#pragma once

#include "mac/services.h"
