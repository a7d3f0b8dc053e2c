#pragma once
// Fixtures for the tree and checksum tests: a private temporary folder per
// test, file helpers, and the command-line tools as oracles.

#include "../OracleTools.hpp"
#include "../TempFolder.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::testing {

using testsupport::readFile;
using testsupport::writeFile;

}  // namespace sumwise::testing
