#pragma once

#include <QString>

// The private environment every test process runs in: XDG folders of its own
// (config, data, cache and runtime, each 0700) below one temporary root, and
// OSTRANI_TEST_MODE=1. Set up before the application object exists.
namespace TestEnvironment {

// Creates the folders and sets the variables; returns the root folder.
QString setUp();
// Removes the root folder and everything below it.
void tearDown();
// The root created by setUp(), or empty.
QString root();

} // namespace TestEnvironment
