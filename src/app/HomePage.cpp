/*
 * Turns the ORVANE_HOME_PAGE macro into a QString, empty when it is undefined.
 */
#include "HomePage.h"

#ifndef ORVANE_HOME_PAGE
#define ORVANE_HOME_PAGE ""
#endif

QString builtHomePage() {
    return QStringLiteral(ORVANE_HOME_PAGE);
}
