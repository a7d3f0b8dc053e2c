#pragma once
// The base of the small media holders that converters pass between their queues.

namespace mediorb {

class AVCDataWrapper {
public:
    virtual ~AVCDataWrapper() = default;
};

}  // namespace mediorb
