#pragma once

// Whether the process runs under the test suite: the environment variable
// OSTRANI_TEST_MODE is "1". In test mode usage reporting stays off and the
// preferences live in a private suite that is removed when they end.
namespace TestMode {

bool isActive();

} // namespace TestMode
