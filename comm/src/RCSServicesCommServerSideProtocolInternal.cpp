/*
 * Lets a client process drive the comm server: the method table turns incoming calls into calls on
 * the server object, and the conduit is the client's half that sends them. Requests that need an
 * answer use waiting entries and call(), and the conduit checks the kind of the answer before
 * returning it. Requests that only start or change work use one-way entries and send(). The order
 * of the arguments has to match between the two halves.
 */
#include "relaywick/RCSServicesCommServerSideProtocolInternal.hpp"

#include <limits>

namespace relaywick {

namespace m = comm_server_methods;

namespace {

// get_binary throws on any other kind, so the table entries that use this declare the argument as
// K::data.
Bytes bytesOf(const Json& value) { return Bytes(value.get_binary().begin(), value.get_binary().end()); }

Json dataValue(const Bytes& bytes) { return Json::binary(bytes); }

// Stands for a reply of the wrong kind; when the call itself fails, the conduit passes on that
// call's own error instead.
Error badAnswer(const char* method) {
    return Error::make(kRelaywickErrorDomain, kConnectionRemoteFailureError, "The comm server's answer is of the wrong kind",
                       method);
}

Error badArgument(const char* method) {
    return Error::make(kRelaywickErrorDomain, kConnectionBadArgumentsError, "An argument is out of its range", method);
}

bool fitsInt32(const Json& v) {
    if (!v.is_number_integer()) return false;
    // Unsigned values are compared as unsigned. Read as signed, 18446744073709551615 would become
    // -1 and pass the range test below.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
    auto i = v.get<std::int64_t>();
    return i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

MethodTable commServerMethodTable(std::shared_ptr<RCSServicesCommServerSideProtocolInternal> server) {
    std::weak_ptr<RCSServicesCommServerSideProtocolInternal> weak = server;
    auto with = [weak](auto body) {
        return [weak, body](const Json& a, const PeerInfo&) -> Result<Json> {
            auto s = weak.lock();
            // With the server gone the answer is null. The conduit reads that as a bad answer for
            // the connect and pid calls, as no titles for the preset call and as an empty list for
            // the devices.
            if (!s) return Json(nullptr);
            return body(*s, a);
        };
    };
    using K = ValueKind;
    MethodTable table(kCommServerInterfaceName);
    table.waiting(m::kConnectBack, {{K::string}}, with([](auto& s, const Json& a) -> Result<Json> {
        return Json(s.connectCommServerToAppWithBroadcastSignature(a[0].template get<std::string>()));
    }));
    table.waiting(m::kPidOfDistributedApp, {}, with([](auto& s, const Json&) -> Result<Json> {
        return Json(s.pidOfDistributedApp());
    }));
    table.oneWay(m::kVideoVolumeDiscovery, {{K::data}}, with([](auto& s, const Json& a) -> Result<Json> {
        s.invokeEncodedVideoVolumeDiscoveryTask(bytesOf(a[0]));
        return Json(nullptr);
    }));
    table.oneWay(m::kShallowDiscovery, {{K::data}, {K::integer}, {K::integer}},
                 with([](auto& s, const Json& a) -> Result<Json> {
                     // A negative timeout would wrap on conversion, -1 becoming
                     // 18446744073709551615, so it is refused. Unsigned values may use the full
                     // range.
                     if (a[1].is_number_integer() && !a[1].is_number_unsigned() && a[1].template get<std::int64_t>() < 0) {
                         return badArgument(m::kShallowDiscovery);
                     }
                     // The pid is narrowed to 32 bits when read; without this check 4294967297
                     // would arrive as 1.
                     if (!fitsInt32(a[2])) return badArgument(m::kShallowDiscovery);
                     s.invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(
                         bytesOf(a[0]), a[1].template get<std::uint64_t>(), a[2].template get<std::int32_t>());
                     return Json(nullptr);
                 }));
    table.oneWay(m::kSuggestedConversions, {{K::integer}}, with([](auto& s, const Json& a) -> Result<Json> {
        s.updateSuggestedNumberOfSimultaneousConversions(a[0].template get<std::int64_t>());
        return Json(nullptr);
    }));
    table.oneWay(m::kVideoConversion, {{K::data}}, with([](auto& s, const Json& a) -> Result<Json> {
        s.invokeEncodedVideoConversionTaskForDovoPreset(bytesOf(a[0]));
        return Json(nullptr);
    }));
    table.oneWay(m::kServiceProviderTask, {{K::data}, {K::integer}}, with([](auto& s, const Json& a) -> Result<Json> {
        if (!fitsInt32(a[1])) return badArgument(m::kServiceProviderTask);
        s.invokeEncodedDistributedServiceProviderTask(bytesOf(a[0]), a[1].template get<std::int32_t>());
        return Json(nullptr);
    }));
    table.waiting(m::kSharedPresetTitles, {}, with([](auto& s, const Json&) -> Result<Json> {
        auto titles = s.requestSharedPresetTitles();
        // No titles and an empty list stay distinct on the wire, as null and as an empty array.
        return titles ? Json(*titles) : Json(nullptr);
    }));
    table.waiting(m::kRedRocketDevices, {}, with([](auto& s, const Json&) -> Result<Json> {
        return Json(s.redRocketDeviceDetailDictionaries());
    }));
    table.oneWay(m::kCancelTask, {{K::string}}, with([](auto& s, const Json& a) -> Result<Json> {
        s.canacelTranscodeTaskWithId(a[0].template get<std::string>());
        return Json(nullptr);
    }));
    return table;
}

// ---- client side ----

Result<bool> RCSServicesCommServerConduit::connectCommServerToAppWithBroadcastSignature(const std::string& signature) {
    auto r = proxy_->call(m::kConnectBack, Json::array({signature}));
    if (!r) return r.error();
    // Null or a number is a bad answer, not false. A real false comes back as a success that
    // carries false, so callers have to test both the result and its value.
    if (!r->is_boolean()) return badAnswer(m::kConnectBack);
    return r->get<bool>();
}

Result<std::int32_t> RCSServicesCommServerConduit::pidOfDistributedApp() {
    auto r = proxy_->call(m::kPidOfDistributedApp);
    if (!r) return r.error();
    // The range is tested here because get would narrow a larger number without complaint.
    if (!fitsInt32(*r)) return badAnswer(m::kPidOfDistributedApp);
    return r->get<std::int32_t>();
}

Status RCSServicesCommServerConduit::invokeEncodedVideoVolumeDiscoveryTask(const Bytes& encodedTask) {
    return proxy_->send(m::kVideoVolumeDiscovery, Json::array({dataValue(encodedTask)}));
}

Status RCSServicesCommServerConduit::invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(
    const Bytes& encodedTask, std::uint64_t timeout, std::int32_t pid) {
    // The timeout goes out as an unsigned integer, so even the largest value does not look
    // negative to the handler.
    return proxy_->send(m::kShallowDiscovery, Json::array({dataValue(encodedTask), timeout, pid}));
}

Status RCSServicesCommServerConduit::updateSuggestedNumberOfSimultaneousConversions(std::int64_t count) {
    return proxy_->send(m::kSuggestedConversions, Json::array({count}));
}

Status RCSServicesCommServerConduit::invokeEncodedVideoConversionTaskForDovoPreset(const Bytes& encodedTask) {
    return proxy_->send(m::kVideoConversion, Json::array({dataValue(encodedTask)}));
}

Status RCSServicesCommServerConduit::invokeEncodedDistributedServiceProviderTask(const Bytes& encodedTask,
                                                                                 std::int32_t pid) {
    return proxy_->send(m::kServiceProviderTask, Json::array({dataValue(encodedTask), pid}));
}

Result<std::optional<std::vector<std::string>>> RCSServicesCommServerConduit::requestSharedPresetTitles() {
    auto r = proxy_->call(m::kSharedPresetTitles);
    if (!r) return r.error();
    // A null answer is a success without a list, which callers can tell from both an error and an
    // empty list.
    if (r->is_null()) return std::optional<std::vector<std::string>>();
    if (!r->is_array()) return badAnswer(m::kSharedPresetTitles);
    std::vector<std::string> titles;
    for (const auto& t : *r) {
        // One entry of the wrong kind fails the whole answer, so a caller does not get a list with
        // gaps.
        if (!t.is_string()) return badAnswer(m::kSharedPresetTitles);
        titles.push_back(t.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(titles));
}

Result<std::vector<Json>> RCSServicesCommServerConduit::redRocketDeviceDetailDictionaries() {
    auto r = proxy_->call(m::kRedRocketDevices);
    if (!r) return r.error();
    // Null counts as no devices. The entries are returned without a check of their kind, which
    // enumerateAvailableRedRocketDevices makes for itself.
    if (r->is_null()) return std::vector<Json>{};
    if (!r->is_array()) return badAnswer(m::kRedRocketDevices);
    return std::vector<Json>(r->begin(), r->end());
}

Status RCSServicesCommServerConduit::canacelTranscodeTaskWithId(const std::string& taskId) {
    return proxy_->send(m::kCancelTask, Json::array({taskId}));
}

}  // namespace relaywick
