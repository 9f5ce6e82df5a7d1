#pragma once

#include <QString>

// The project page's address this build was given (the CMake cache variable ORVANE_HOME_PAGE);
// empty when it has none. Compiled alone so that only this file depends on the address.
QString builtHomePage();
