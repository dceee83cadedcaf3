#include "tui/browser.h"
