/*
 * Each getter/setter pair casts between a protobuf enum field and a std::int32_t, so a number
 * without an enumerator survives a round trip: setting 57 stores 57 and reading returns 57. The
 * functions keep no state and check no range; callers must handle unlisted numbers themselves.
 */
#pragma once
// Raw numbers of the enum fields. The service may send numbers this schema does not list;
// proto3 keeps them, and these read and write them as plain integers.

#include <cstdint>

#include "jobwire/CommandMessages.pb.h"
#include "jobwire/DeviceMessages.pb.h"
#include "jobwire/JobMessages.pb.h"

namespace jobwire {

// A field that was never set reads as 0, proto3's enum default.
inline std::int32_t CopyJobCommand_Command_RawValue(const protobuf::CopyJobCommand& message) {
    return static_cast<std::int32_t>(message.command());
}
inline void SetCopyJobCommand_Command_RawValue(protobuf::CopyJobCommand& message, std::int32_t value) {
    // The cast is defined for any int32, negatives included, because protoc gives proto3 enums a
    // full 32-bit range.
    message.set_command(static_cast<protobuf::CopyJobCommand_CommandType>(value));
}

inline std::int32_t DeviceRegistrationRequest_RequestType_RawValue(const protobuf::DeviceRegistrationRequest& message) {
    // protoc lower-cases field names in C++ accessors, hence requesttype().
    return static_cast<std::int32_t>(message.requesttype());
}
inline void SetDeviceRegistrationRequest_RequestType_RawValue(protobuf::DeviceRegistrationRequest& message,
                                                              std::int32_t value) {
    message.set_requesttype(static_cast<protobuf::DeviceRegistrationRequest_RequestType>(value));
}

inline std::int32_t CopyJobState_Standing_RawValue(const protobuf::CopyJobState& message) {
    return static_cast<std::int32_t>(message.standing());
}
inline void SetCopyJobState_Standing_RawValue(protobuf::CopyJobState& message, std::int32_t value) {
    // Plain integers lose the enum type, so a Progress number passed here compiles and is stored
    // as a Standing.
    message.set_standing(static_cast<protobuf::Standing>(value));
}

inline std::int32_t CopyJobState_Progress_RawValue(const protobuf::CopyJobState& message) {
    return static_cast<std::int32_t>(message.progress());
}
inline void SetCopyJobState_Progress_RawValue(protobuf::CopyJobState& message, std::int32_t value) {
    message.set_progress(static_cast<protobuf::Progress>(value));
}

inline std::int32_t CopyJobState_Application_RawValue(const protobuf::CopyJobState& message) {
    return static_cast<std::int32_t>(message.application());
}
inline void SetCopyJobState_Application_RawValue(protobuf::CopyJobState& message, std::int32_t value) {
    message.set_application(static_cast<protobuf::Application>(value));
}

}  // namespace jobwire
