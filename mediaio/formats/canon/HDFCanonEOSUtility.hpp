#pragma once
// Common base of the Canon EOS utilities: names the EOS card roots. It keeps no instance
// of its own and answers with the base utility's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFCanonEOSUtility : public HDFUtility {
public:
    HDFCanonEOSUtility();
    std::string className() const override { return "HDFCanonEOSUtility"; }
    // "/DCIM/", "EOS".
    std::optional<std::vector<std::string>> volumeRootsList() const override;
};

}  // namespace mediorb
