#include "ui.h"

int runUI() { return 1; }
