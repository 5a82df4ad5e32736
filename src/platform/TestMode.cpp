/*
 * Reads the variable anew on each call; "true" doesn't count.
 */
#include "platform/TestMode.h"

#include <QString>

bool TestMode::isActive()
{
    return qEnvironmentVariable("OSTRANI_TEST_MODE") == QLatin1String("1");
}
