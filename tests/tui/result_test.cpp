#include "tui/result.h"

#include <gtest/gtest.h>
