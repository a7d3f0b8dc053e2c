#pragma once
// The root of the media bridges: objects that carry media decoded by one framework into
// files or buffers another one reads.

namespace mediorb {

class AVCMediaBridge {
public:
    AVCMediaBridge() = default;
    virtual ~AVCMediaBridge() = default;
    AVCMediaBridge(const AVCMediaBridge&) = delete;
    AVCMediaBridge& operator=(const AVCMediaBridge&) = delete;
};

}  // namespace mediorb
