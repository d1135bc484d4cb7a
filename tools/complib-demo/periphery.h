#pragma once

#include <string>

#include "platform/ui/application.h"

// The periphery form (see periphery.cpp); returns the program's exit code.
int RunPeriphery(dra::ui::Application& app, bool pressWhatsThis, const std::string& screenshot);
