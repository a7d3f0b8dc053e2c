#pragma once
// The shared temporary folder, under the name the application's tests use.

#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::testing {

using TempFolder = testsupport::TemporaryFolder;

}  // namespace sumwise::testing
