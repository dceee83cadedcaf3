#include "tui/options.h"
