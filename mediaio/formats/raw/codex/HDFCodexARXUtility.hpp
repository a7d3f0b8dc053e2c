#pragma once
// Folders of Codex ARX frames.
// Identity only for now: every question gets the base answers.

#include <memory>
#include <string>

#include "formats/sequences/HDFRawImageSequenceUtility.hpp"

namespace mediorb {

class HDFCodexARXUtility : public HDFRawImageSequenceUtility {
public:
    HDFCodexARXUtility();
    std::string className() const override { return "HDFCodexARXUtility"; }
    static std::shared_ptr<HDFCodexARXUtility> sharedInstance();
};

}  // namespace mediorb
