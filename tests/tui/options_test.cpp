#include "tui/options.h"

#include <gtest/gtest.h>
