// The wire contract of the messages: field numbers and types, open enums, the bytes of the
// start request, and a parser that refuses broken input.

#include <string>

#include <gtest/gtest.h>

#include "jobwire/RawValues.hpp"
#include "jobwire/RealtimeService.grpc.pb.h"

namespace jobwire_tests {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Compares the compiled descriptors with a table. Peers recognise a field by number and encoding,
// so renumbering or retyping one would make them misread it even though both sides still compile.
TEST(Messages, FieldNumbersAndTypesAreTheWireContract) {
    const struct {
        const Descriptor* message;
        // The name as the schema spells it. The lookup is case-sensitive, so it is "jobIdentifier"
        // here although the generated C++ accessor is jobidentifier().
        const char* field;
        // Numbers 1 to 15 fit a one-byte tag, while those from 512 up in this table need two.
        int number;
        // The declared type is stricter than the wire type: an enum and an int64 are both varints,
        // yet swapping them fails here.
        FieldDescriptor::Type type;
        // Single and repeated strings share a wire type, so the declared type cannot reveal a
        // change between them.
        bool repeated;
    } fields[] = {
        {protobuf::CopyJobCommand::descriptor(), "command", 1, FieldDescriptor::TYPE_ENUM, false},
        {protobuf::CopyJobCommand::descriptor(), "commandId", 2, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobCommand::descriptor(), "jobId", 3, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobCommand::descriptor(), "commandingUser", 4, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobCommand::descriptor(), "commandingDevice", 5, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobCommand::descriptor(), "timestampCreated", 512, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobCommand::descriptor(), "timestampAcknowledged", 513, FieldDescriptor::TYPE_STRING, false},
        {protobuf::AwaitCommandRequest::descriptor(), "jobId", 1, FieldDescriptor::TYPE_STRING, false},
        {protobuf::DeviceRegistrationRequest::descriptor(), "requestType", 1, FieldDescriptor::TYPE_ENUM, false},
        {protobuf::DeviceRegistrationRequest::descriptor(), "registrationToken", 2, FieldDescriptor::TYPE_STRING, false},
        {protobuf::DeviceRegistrationRequest::descriptor(), "sendSnapshot", 3, FieldDescriptor::TYPE_BOOL, false},
        {protobuf::DeviceRegistrationRequest::descriptor(), "deviceName", 4, FieldDescriptor::TYPE_STRING, false},
        {protobuf::DeviceRegistrationResponse::descriptor(), "success", 1, FieldDescriptor::TYPE_BOOL, false},
        {protobuf::CopyJobInitializeRequest::descriptor(), "machineIdentifier", 2, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "jobIdentifier", 1, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "throttleBytesPercentMultiplier", 2, FieldDescriptor::TYPE_DOUBLE, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "throttleTimeInSeconds", 3, FieldDescriptor::TYPE_DOUBLE, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "forcedUpdateIntervalInSeconds", 4, FieldDescriptor::TYPE_DOUBLE, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "failureTitle", 512, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "failureMessage", 513, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobInitializeResponse::descriptor(), "failureHyperlink", 514, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "jobIdentifier", 1, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "bytesCopied", 2, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "bytesVerified", 3, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "standing", 4, FieldDescriptor::TYPE_ENUM, false},
        {protobuf::CopyJobState::descriptor(), "progress", 5, FieldDescriptor::TYPE_ENUM, false},
        {protobuf::CopyJobState::descriptor(), "messageOrder", 6, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "jobName", 512, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "totalBytesToCopy", 513, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "totalBytesToVerify", 514, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "application", 515, FieldDescriptor::TYPE_ENUM, false},
        {protobuf::CopyJobState::descriptor(), "applicationVersion", 516, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "dateStarted", 517, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "dateFinished", 518, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "secondsRemaining", 519, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobState::descriptor(), "reportProgressPercentage", 520, FieldDescriptor::TYPE_DOUBLE, false},
        {protobuf::CopyJobState::descriptor(), "machineId", 521, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobState::descriptor(), "machineNickname", 522, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobStateResponse::descriptor(), "jobIdentifier", 1, FieldDescriptor::TYPE_STRING, false},
        {protobuf::CopyJobStateResponse::descriptor(), "msgNumber", 2, FieldDescriptor::TYPE_INT64, false},
        {protobuf::CopyJobStatesWrapper::descriptor(), "statesArray", 1, FieldDescriptor::TYPE_MESSAGE, true},
        {protobuf::CopyJobsSummary::descriptor(), "jobIdsArray", 1, FieldDescriptor::TYPE_STRING, true},
    };
    // Every field of every message is in the table: nothing more on the wire than listed.
    const struct {
        const Descriptor* message;
        // The number of fields, not the highest field number: CopyJobInitializeRequest has one
        // field, and its number is 2.
        int fieldCount;
    } counts[] = {
        {protobuf::CopyJobCommand::descriptor(), 7},        {protobuf::AwaitCommandRequest::descriptor(), 1},
        {protobuf::DeviceRegistrationRequest::descriptor(), 4}, {protobuf::DeviceRegistrationResponse::descriptor(), 1},
        {protobuf::Empty::descriptor(), 0},                 {protobuf::CopyJobInitializeRequest::descriptor(), 1},
        {protobuf::CopyJobInitializeResponse::descriptor(), 7}, {protobuf::CopyJobState::descriptor(), 17},
        {protobuf::CopyJobStateResponse::descriptor(), 2},  {protobuf::CopyJobStatesWrapper::descriptor(), 1},
        {protobuf::CopyJobsSummary::descriptor(), 1},
    };
    for (const auto& f : fields) {
        // Adds message and field name to a failure, which would otherwise show just the shared
        // loop line.
        SCOPED_TRACE(std::string(f.message->name()) + "." + f.field);
        // The package is part of the gRPC method path, as in
        // "/protobuf.RealtimeService/SendCommand", so changing it would break calls as well.
        EXPECT_EQ(f.message->file()->package(), "protobuf");
        const FieldDescriptor* field = f.message->FindFieldByName(f.field);
        // Stops the test on a missing or renamed field before the null pointer is used below.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), f.number);
        EXPECT_EQ(field->type(), f.type);
        EXPECT_EQ(field->is_repeated(), f.repeated);
    }
    for (const auto& c : counts) EXPECT_EQ(c.message->field_count(), c.fieldCount) << c.message->name();
    // TYPE_MESSAGE says that the element is some message, and this pins which one. Descriptors of
    // generated types are unique, so comparing pointers is enough. The lookup cannot be null here,
    // because the table loop already asserted it.
    EXPECT_EQ(protobuf::CopyJobStatesWrapper::descriptor()->FindFieldByName("statesArray")->message_type(),
              protobuf::CopyJobState::descriptor());
}

// Treats each enum as the unbroken range from 0 to count - 1 and probes one number beyond each
// end. For Standing, 0 to 4 must be valid and 5 and -1 must not. Adding a value means raising the
// count.
TEST(Messages, EveryEnumAcceptsExactlyItsListedNumbers) {
    const struct {
        const char* name;
        bool (*isValid)(int);
        // One more than the highest number, because the values start at 0 without gaps.
        int count;
    } enums[] = {
        {"Standing", protobuf::Standing_IsValid, 5},
        {"Progress", protobuf::Progress_IsValid, 12},
        {"Application", protobuf::Application_IsValid, 3},
        {"DeviceMessageType", protobuf::DeviceMessageType_IsValid, 6},
        {"CommandType", protobuf::CopyJobCommand_CommandType_IsValid, 4},
        {"RequestType", protobuf::DeviceRegistrationRequest_RequestType_IsValid, 2},
    };
    for (const auto& e : enums) {
        SCOPED_TRACE(e.name);
        for (int n = 0; n < e.count; ++n) EXPECT_TRUE(e.isValid(n)) << n;
        EXPECT_FALSE(e.isValid(e.count));
        EXPECT_FALSE(e.isValid(-1));
    }
    EXPECT_TRUE(protobuf::Progress_IsValid(11));
    EXPECT_FALSE(protobuf::Progress_IsValid(12));
    // The range loop cannot notice two names trading numbers, since the set of valid numbers stays
    // the same. These lines pin a few names to their values.
    EXPECT_EQ(protobuf::SortingOffloadOrder, 11);
    EXPECT_EQ(protobuf::Canceled, 4);
    EXPECT_EQ(protobuf::Reelforge, 2);
    EXPECT_EQ(protobuf::ConnectionLost, 5);
}

// Proto3 enums are open: a number without a name is stored as it is. A peer with a newer schema
// can thus send new values without older readers losing them.
TEST(Messages, UnknownEnumNumbersSurviveReadingAndWriting) {
    protobuf::CopyJobState state;
    state.set_jobidentifier("J");
    // The raw setters take a plain int, so numbers outside the enum can be stored. 12 is the first
    // number past the Progress range of 0 to 11.
    jobwire::SetCopyJobState_Progress_RawValue(state, 12);
    jobwire::SetCopyJobState_Standing_RawValue(state, 40);
    jobwire::SetCopyJobState_Application_RawValue(state, 7);
    protobuf::CopyJobState back;
    ASSERT_TRUE(back.ParseFromString(state.SerializeAsString()));
    EXPECT_EQ(jobwire::CopyJobState_Progress_RawValue(back), 12);
    EXPECT_EQ(jobwire::CopyJobState_Standing_RawValue(back), 40);
    EXPECT_EQ(jobwire::CopyJobState_Application_RawValue(back), 7);
    // The kept number is still not a listed value, so code that switches on this field needs a
    // branch for unknown numbers.
    EXPECT_FALSE(protobuf::Progress_IsValid(jobwire::CopyJobState_Progress_RawValue(back)));
    // Read and written again, the number is still there.
    protobuf::CopyJobState again;
    // A second round trip shows that a program which reads and forwards a state does not turn the
    // unknown value into 0.
    ASSERT_TRUE(again.ParseFromString(back.SerializeAsString()));
    EXPECT_EQ(jobwire::CopyJobState_Progress_RawValue(again), 12);

    protobuf::CopyJobCommand command;
    // 9 lies outside the command range of 0 to 3, and the 3 used below lies outside the request
    // type range of 0 to 1. Both are nonzero, because proto3 does not write a zero enum and the
    // test would then prove nothing.
    jobwire::SetCopyJobCommand_Command_RawValue(command, 9);
    protobuf::DeviceRegistrationRequest registration;
    jobwire::SetDeviceRegistrationRequest_RequestType_RawValue(registration, 3);
    protobuf::CopyJobCommand commandBack;
    protobuf::DeviceRegistrationRequest registrationBack;
    ASSERT_TRUE(commandBack.ParseFromString(command.SerializeAsString()));
    ASSERT_TRUE(registrationBack.ParseFromString(registration.SerializeAsString()));
    EXPECT_EQ(jobwire::CopyJobCommand_Command_RawValue(commandBack), 9);
    EXPECT_EQ(jobwire::DeviceRegistrationRequest_RequestType_RawValue(registrationBack), 3);
}

// Compares exact bytes, so a change of number, type or encoding shows even if this program could
// still read its own output.
TEST(Messages, StartRequestIsWrittenUnderFieldTwoOnly) {
    protobuf::CopyJobInitializeRequest request;
    request.set_machineidentifier("mac-01");
    // Expected layout: one tag byte, one length byte 0x06, then the six characters of "mac-01",
    // eight bytes in total.
    const std::string bytes = request.SerializeAsString();
    // Tag 0x12: field 2, length-delimited. 0x0a (field 1) never appears as a tag.
    EXPECT_EQ(bytes, std::string("\x12\x06mac-01", 8));
    EXPECT_EQ(protobuf::CopyJobInitializeRequest().SerializeAsString(), "");

    // A descriptive field of a job state: field 512 as the two-byte tag 0x82 0x20.
    protobuf::CopyJobState state;
    // The tag is (512 << 3) | 2 = 4098. Its low seven bits are 2, written as 0x82 with the
    // continuation bit, and 4098 >> 7 = 32 gives 0x20. A length of 1 and the letter follow.
    state.set_jobname("n");
    EXPECT_EQ(state.SerializeAsString(), std::string("\x82\x20\x01n", 4));
}

// Feeds malformed bytes to the parser at the top level and then inside a nested message, where the
// length prefix bounds what may be read.
TEST(Messages, BrokenInputIsRefusedByTheParser) {
    const struct {
        const char* name;
        // Built with an explicit length, because a literal alone would stop at an embedded zero
        // byte such as the one in "\x02\x00".
        std::string bytes;
    } cases[] = {
        {"truncated varint value", std::string("\x10\xff", 2)},
        {"truncated varint tag", std::string("\x82", 1)},
        {"ten-byte varint overflow", std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
        {"length past the end", std::string("\x0a\x05" "ab", 4)},
        {"huge length", std::string("\x0a\xff\xff\xff\xff\x0f", 6)},
        {"field number zero", std::string("\x02\x00", 2)},
        {"wire type 7", std::string("\x0f", 1)},
        {"unfinished group", std::string("\x0b", 1)},
        {"truncated fixed64", std::string("\xc1\x20\x01\x02", 4)},  // field 520, a double
    };
    // As an example, 0x0a 0x05 announces five bytes for field 1 but two follow. 0xc1 0x20 decodes
    // to 4161 = (520 << 3) | 1, a fixed64 that needs eight bytes and has two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protobuf::CopyJobState state;
        EXPECT_FALSE(state.ParseFromString(c.bytes));
        protobuf::CopyJobStatesWrapper wrapper;
        // The same bytes inside a repeated element are refused as well.
        std::string wrapped = "\x0a";
        // One byte can hold the length because each case is shorter than 128 bytes; the longest
        // has 12. A longer case would need a multi-byte varint here.
        wrapped += static_cast<char>(c.bytes.size());
        wrapped += c.bytes;
        // The outer tag and length are correct, so the refusal comes from the element's content.
        EXPECT_FALSE(wrapper.ParseFromString(wrapped));
    }
}

}  // namespace
}  // namespace jobwire_tests
