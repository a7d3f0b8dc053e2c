// Any bytes as the arguments of one of the client receiver's callbacks: the first byte
// picks the callback, the rest is read as CBOR. Arguments that pass the table's kind
// check go to the real receiver (not vended, with a delegate that ignores everything),
// whose queued work is then run. Nothing may crash, hang or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "relaywick/RCSServicesProviderInternal.hpp"

namespace {

const char* const kMethods[] = {
    relaywick::client_side_methods::kUpdatePercentageForTaskWithId,
    relaywick::client_side_methods::kListTaskEnded,
    relaywick::client_side_methods::kUpdatePercentageForTask,
    relaywick::client_side_methods::kStatusChangedForTaskWithId,
    relaywick::client_side_methods::kEncodedTaskStatusChanged,
    relaywick::client_side_methods::kTaskStatusChanged,
    relaywick::client_side_methods::kTaskWithIdEndedWithOutputs,
    relaywick::client_side_methods::kTaskEndedFromApp,
    relaywick::client_side_methods::kPerFileTaskEnded,
    relaywick::client_side_methods::kVolumeInspectionForURL,
    relaywick::client_side_methods::kVolumeInspectionForEncodedTask,
    relaywick::client_side_methods::kPresetDoesNotExist,
    relaywick::client_side_methods::kFileAnalysisEnded,
};

struct Receiver {
    std::shared_ptr<relaywick::RCSServicesProviderInternal> receiver =
        relaywick::RCSServicesProviderInternal::servicesProviderForApplication<relaywick::RCSServicesProviderInternal>(
            nullptr);
    std::shared_ptr<relaywick::RCSServicesProviderDelegate> delegate =
        std::make_shared<relaywick::RCSServicesProviderDelegate>();
    relaywick::MethodTable table = receiver->remoteMethodTable();
    Receiver() { receiver->setServiceDelegateRef(delegate); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Receiver* fixture = new Receiver();
    if (size < 1) return 0;
    const relaywick::RemoteMethod* method = fixture->table.find(kMethods[data[0] % std::size(kMethods)]);
    if (method == nullptr) return 0;
    // The harness's own reading of the bytes (the connection reads frames with its
    // limits before any method sees them); bytes it cannot read are no input.
    relaywick::Json arguments;
    try {
        arguments = relaywick::Json::from_cbor(data + 1, data + size, true, false);
    } catch (const std::exception&) {
        return 0;
    }
    if (arguments.is_discarded() || !relaywick::argumentsMatch(arguments, method->arguments)) return 0;
    (void)method->handler(arguments, relaywick::PeerInfo{});
    fixture->receiver->receivingQueue().sync([] {});
    return 0;
}
