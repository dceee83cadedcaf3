#include "tui/browser.h"

#include <gtest/gtest.h>
