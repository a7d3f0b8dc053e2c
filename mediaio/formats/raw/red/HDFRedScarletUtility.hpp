#pragma once
// RED Scarlet clips; shares the RED utility's instance.
// The RED clip rules, with the roll and clip folders as the card's roots.

#include <memory>
#include <string>

#include "formats/raw/red/HDFRedUtility.hpp"

namespace mediorb {

class HDFRedScarletUtility : public HDFRedUtility {
public:
    HDFRedScarletUtility();
    std::string className() const override { return "HDFRedScarletUtility"; }
    // ".RDM", then ".RDC".
    std::optional<std::vector<std::string>> volumeRootsList() const override;
};

}  // namespace mediorb
