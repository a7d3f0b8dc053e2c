#pragma once
// The result codes every layer of the decoder returns; the C header names the same values.

namespace densepack {

enum ResultCode : int {
    kResultSuccess = 0,
    kResultNotHdeCoded = 101,
    kResultStreamVersionTooNew = 102,
    kResultInvalidValue = 104,
    kResultDamaged = 105,
    kResultStreamVersionZero = 106,
    kResultTooShort = 201,
    kResultOutputTooSmall = 202,
    kResultUnsupported = 203,
    kResultInconsistentHeader = 204,
    kResultNoOutputSize = 300,
};

}  // namespace densepack
