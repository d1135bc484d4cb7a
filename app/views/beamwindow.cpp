#include "app/views/beamwindow.h"
