#include "tui/result.h"
