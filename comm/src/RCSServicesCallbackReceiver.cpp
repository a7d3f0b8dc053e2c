/*
 * Carries callbacks about conversion tasks, volume inspections, presets and file analysis from one
 * process to another, with both ends of the exchange side by side. The sending methods pack their
 * arguments into a JSON array and send it under a method name; the table holds an entry for each
 * of these names, checks numeric ranges, unpacks by position and calls the receiver. The two
 * halves must therefore agree on the order and kind of the arguments. Task objects travel as
 * archived bytes, and optional values that are missing travel as null.
 */
#include "relaywick/RCSServicesCallbackReceiver.hpp"

#include <cmath>
#include <limits>

namespace relaywick {

namespace m = client_side_methods;

namespace {

// Carries the name of the remote method, so the error tells which call was turned away.
Error badArgument(const char* method) {
    return Error::make(kRelaywickErrorDomain, kConnectionBadArgumentsError, "An argument is out of its range", method);
}

// Null and any other kind both become nullopt, so the receiver cannot tell a missing string from
// one of the wrong kind.
std::optional<std::string> optionalString(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::optional<CallbackBytes> optionalBytes(const Json& v) {
    // The kind is checked first because get_binary throws on a value that is not binary.
    if (!v.is_binary()) return std::nullopt;
    return CallbackBytes(v.get_binary().begin(), v.get_binary().end());
}

// JSON integers are stored as signed or unsigned, and get converts between them without a range
// check. An unsigned 9223372036854775808 would come out as a negative number, so anything above
// INT64_MAX is refused; a signed value fits as it is.
bool fitsInt64(const Json& v) {
    return v.is_number_integer() &&
           (!v.is_number_unsigned() || v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
}

bool fitsUInt64(const Json& v) {
    // The mirror case: a signed -1 would turn into 18446744073709551615 on conversion, so negative
    // values are refused.
    return v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0);
}

// Refuses NaN and the infinities. It sets no limits beyond that, so a percentage outside 0 to 100
// still reaches the receiver.
bool finiteNumber(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A task that travelled as its archive; anything that does not read back as a
// per-file conversion task is none.
PerFileTask taskOf(const Json& v) {
    if (!v.is_binary()) return nullptr;
    auto task = unarchiveTask<RCSInternalDistributedMediaFileConversionTask>(v.get_binary());
    // A failed unarchive gives a null task, and the handlers pass it on, so a receiver has to be
    // ready for null.
    return task ? *task : nullptr;
}

std::vector<std::string> stringsOf(const Json& v) {
    std::vector<std::string> out;
    // A null value iterates zero times, so an absent list and an empty one both give an empty
    // vector. Entries that are not strings are dropped and later ones move up: "a", 5, "b" gives
    // two strings.
    for (const auto& item : v) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// Marks the bytes as a JSON binary value, the only kind that optionalBytes and taskOf accept on
// the other end.
Json dataValue(const CallbackBytes& bytes) { return Json::binary(bytes); }

// Sending null keeps the position of the arguments that follow, which are read by index.
Json optionalValue(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

MethodTable clientSideMethodTable(const std::shared_ptr<RCSServicesCommClientSideProtocolInternal>& receiver) {
    // The handlers capture only this weak pointer, so the table does not prolong the life of the
    // receiver.
    std::weak_ptr<RCSServicesCommClientSideProtocolInternal> weak = receiver;
    auto with = [weak](auto body) {
        return [weak, body](const Json& a, const PeerInfo&) -> Result<Json> {
            // The lock keeps the receiver alive until the body returns, even if its owner lets go
            // meanwhile. Once the receiver is gone, the call is answered with null before any
            // range check is made.
            auto r = weak.lock();
            if (!r) return Json(nullptr);
            return body(*r, a);
        };
    };
    using K = ValueKind;
    // The second field marks the argument as optional; the bodies read such arguments through
    // helpers that turn null into nullopt or a null task.
    const ArgumentShape optionalText{K::string, true};
    const ArgumentShape optionalData{K::data, true};
    MethodTable table(kClientReceiverInterfaceName);
    table.oneWay(m::kUpdatePercentageForTaskWithId, {optionalText, {K::number}},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     // Checks come before the receiver is touched, so a refused call has no
                     // partial effect.
                     if (!finiteNumber(a[1])) return badArgument(m::kUpdatePercentageForTaskWithId);
                     r.updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(optionalString(a[0]),
                                                                                             a[1].template get<double>());
                     return Json(nullptr);
                 }));
    // Six arguments, with the encoded output detail at index 3 and the process id at index 4. The
    // entry for kPerFileTaskEnded lacks that detail, has the process id at index 3 and calls
    // another overload of the same name.
    table.oneWay(m::kListTaskEnded, {optionalText, {K::integer}, optionalText, optionalData, {K::integer}, optionalText},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     if (!fitsInt64(a[1]) || !fitsUInt64(a[4])) return badArgument(m::kListTaskEnded);
                     r.distributedFileConversionTaskWithIDHasComeToAnEnd(
                         optionalString(a[0]), a[1].template get<std::int64_t>(), optionalString(a[2]),
                         optionalBytes(a[3]), a[4].template get<std::uint64_t>(), optionalString(a[5]));
                     return Json(nullptr);
                 }));
    table.oneWay(m::kUpdatePercentageForTask, {optionalData, {K::number}}, with([](auto& r, const Json& a) -> Result<Json> {
        if (!finiteNumber(a[1])) return badArgument(m::kUpdatePercentageForTask);
        r.updateCompletionPercentageForDistributedMediaFileConversionTask(taskOf(a[0]), a[1].template get<double>());
        return Json(nullptr);
    }));
    table.oneWay(m::kStatusChangedForTaskWithId, {optionalText, {K::integer}},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     if (!fitsInt64(a[1])) return badArgument(m::kStatusChangedForTaskWithId);
                     r.transcodeStatusDidChangeForTaskWithId(optionalString(a[0]), a[1].template get<std::int64_t>());
                     return Json(nullptr);
                 }));
    // Hands on the archive bytes unread, whereas the entry for kTaskStatusChanged unarchives the
    // task before its call.
    table.oneWay(m::kEncodedTaskStatusChanged, {optionalData}, with([](auto& r, const Json& a) -> Result<Json> {
        r.distributedEncodedFileConversionTaskStatusHasChanged(optionalBytes(a[0]));
        return Json(nullptr);
    }));
    table.oneWay(m::kTaskStatusChanged, {optionalData}, with([](auto& r, const Json& a) -> Result<Json> {
        r.distributedFileConversionTaskStatusHasChanged(taskOf(a[0]));
        return Json(nullptr);
    }));
    // Calls the overload that takes an id, a status and paths; the entry for kTaskEndedFromApp
    // calls the one that takes a task and a signature.
    table.oneWay(m::kTaskWithIdEndedWithOutputs, {optionalText, {K::integer}, {K::array, true}},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     if (!fitsInt64(a[1])) return badArgument(m::kTaskWithIdEndedWithOutputs);
                     r.distributedFileConversionTaskHasComeToAnEnd(optionalString(a[0]), a[1].template get<std::int64_t>(),
                                                                   stringsOf(a[2]));
                     return Json(nullptr);
                 }));
    table.oneWay(m::kTaskEndedFromApp, {optionalData, optionalText}, with([](auto& r, const Json& a) -> Result<Json> {
        r.distributedFileConversionTaskHasComeToAnEnd(taskOf(a[0]), optionalString(a[1]));
        return Json(nullptr);
    }));
    table.oneWay(m::kPerFileTaskEnded, {optionalText, {K::integer}, optionalText, {K::integer}, optionalText},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     if (!fitsInt64(a[1]) || !fitsUInt64(a[3])) return badArgument(m::kPerFileTaskEnded);
                     r.distributedFileConversionTaskWithIDHasComeToAnEnd(optionalString(a[0]),
                                                                         a[1].template get<std::int64_t>(),
                                                                         optionalString(a[2]),
                                                                         a[3].template get<std::uint64_t>(),
                                                                         optionalString(a[4]));
                     return Json(nullptr);
                 }));
    // The first argument is declared as K::any because it may be a URL value or a string. If it is
    // neither, the receiver is still called, with nullopt for the path, so the outcome of the
    // inspection is not lost.
    table.oneWay(m::kVolumeInspectionForURL, {{K::any}, {K::boolean}}, with([](auto& r, const Json& a) -> Result<Json> {
        // A URL value or a plain path; anything else is no URL.
        std::optional<std::string> path = urlPath(a[0]);
        if (!path) path = optionalString(a[0]);
        r.videoVolumeInspectionConcludedForFileAtURL(path, a[1].template get<bool>());
        return Json(nullptr);
    }));
    table.oneWay(m::kVolumeInspectionForEncodedTask, {optionalData, {K::boolean}},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     r.videoVolumeInspectionConcludedForEncodedTask(optionalBytes(a[0]), a[1].template get<bool>());
                     return Json(nullptr);
                 }));
    table.oneWay(m::kPresetDoesNotExist, {optionalText}, with([](auto& r, const Json& a) -> Result<Json> {
        r.presetWithTitleDoesNotExist(optionalString(a[0]));
        return Json(nullptr);
    }));
    table.oneWay(m::kFileAnalysisEnded, {optionalText, {K::array, true}, {K::array, true}},
                 with([](auto& r, const Json& a) -> Result<Json> {
                     // A null list arrives as an empty vector. The entries are handed on as raw
                     // JSON without a check of their kind, so the receiver has to look at each one
                     // before using it.
                     std::vector<Json> dictionaries;
                     if (a[1].is_array()) dictionaries.assign(a[1].begin(), a[1].end());
                     std::vector<Json> urls;
                     if (a[2].is_array()) urls.assign(a[2].begin(), a[2].end());
                     r.fileAnalysisTaskHasEndedForTaskWithId(optionalString(a[0]), dictionaries, urls);
                     return Json(nullptr);
                 }));
    return table;
}

// ---- sending side ----

Status RCSServicesCommClientSideConduit::updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(
    const std::string& taskId, double updatedPercentage) {
    // The order here is the order in which the table entry reads by index; changing one side means
    // changing the other.
    return proxy_->send(m::kUpdatePercentageForTaskWithId, Json::array({taskId, updatedPercentage}));
}

Status RCSServicesCommClientSideConduit::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::optional<std::string>& taskId, std::int64_t conversionStatus,
    const std::optional<std::string>& convertedFilePath, const std::optional<CallbackBytes>& encodedOutputMediaFileDetail,
    std::uint64_t daemonProcessId, const std::optional<std::string>& conversionFolder) {
    // Each missing optional keeps its slot as null. Leaving one out would move the process id away
    // from index 4, where the table looks for it.
    return proxy_->send(m::kListTaskEnded,
                        Json::array({optionalValue(taskId), conversionStatus, optionalValue(convertedFilePath),
                                     encodedOutputMediaFileDetail ? dataValue(*encodedOutputMediaFileDetail) : Json(nullptr),
                                     daemonProcessId, optionalValue(conversionFolder)}));
}

Status RCSServicesCommClientSideConduit::updateCompletionPercentageForDistributedMediaFileConversionTask(
    const RCSInternalDistributedMediaFileConversionTask& task, double updatedPercentage) {
    // The task is archived at the time of the call, so the other end gets a snapshot, which taskOf
    // reads back.
    return proxy_->send(m::kUpdatePercentageForTask, Json::array({dataValue(task.archivedData()), updatedPercentage}));
}

Status RCSServicesCommClientSideConduit::transcodeStatusDidChangeForTaskWithId(const std::string& taskId,
                                                                              std::int64_t status) {
    return proxy_->send(m::kStatusChangedForTaskWithId, Json::array({taskId, status}));
}

Status RCSServicesCommClientSideConduit::distributedEncodedFileConversionTaskStatusHasChanged(
    const CallbackBytes& encodedTask) {
    return proxy_->send(m::kEncodedTaskStatusChanged, Json::array({dataValue(encodedTask)}));
}

Status RCSServicesCommClientSideConduit::distributedFileConversionTaskStatusHasChanged(
    const RCSInternalDistributedMediaFileConversionTask& task) {
    return proxy_->send(m::kTaskStatusChanged, Json::array({dataValue(task.archivedData())}));
}

Status RCSServicesCommClientSideConduit::distributedFileConversionTaskHasComeToAnEnd(
    const std::string& taskId, std::int64_t conversionStatus, const std::vector<std::string>& outputPaths) {
    // Wrapping the paths in their own Json value keeps them together as one argument at index 2.
    return proxy_->send(m::kTaskWithIdEndedWithOutputs, Json::array({taskId, conversionStatus, Json(outputPaths)}));
}

Status RCSServicesCommClientSideConduit::distributedFileConversionTaskHasComeToAnEnd(
    const RCSInternalDistributedMediaFileConversionTask& task, const std::optional<std::string>& signatureOfDistributedApp) {
    return proxy_->send(m::kTaskEndedFromApp,
                        Json::array({dataValue(task.archivedData()), optionalValue(signatureOfDistributedApp)}));
}

Status RCSServicesCommClientSideConduit::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::optional<std::string>& taskId, std::int64_t conversionStatus,
    const std::optional<std::string>& convertedFilePath, std::uint64_t daemonProcessId,
    const std::optional<std::string>& conversionFolder) {
    // The layout is that of the six-argument form without the media detail. The separate method
    // name is what leads to the matching table entry.
    return proxy_->send(m::kPerFileTaskEnded, Json::array({optionalValue(taskId), conversionStatus,
                                                           optionalValue(convertedFilePath), daemonProcessId,
                                                           optionalValue(conversionFolder)}));
}

Status RCSServicesCommClientSideConduit::videoVolumeInspectionConcludedForFileAtURL(const std::string& filePath,
                                                                                   bool isAVideoVolume) {
    // Sent as a URL value, from which urlPath recovers the path on the other end.
    return proxy_->send(m::kVolumeInspectionForURL, Json::array({urlValue(filePath), isAVideoVolume}));
}

Status RCSServicesCommClientSideConduit::videoVolumeInspectionConcludedForEncodedTask(const CallbackBytes& encodedTask,
                                                                                     bool isAVideoVolue) {
    return proxy_->send(m::kVolumeInspectionForEncodedTask, Json::array({dataValue(encodedTask), isAVideoVolue}));
}

Status RCSServicesCommClientSideConduit::presetWithTitleDoesNotExist(const std::string& presetTitle) {
    // A single argument still travels as a list of one, since the handler reads index 0.
    return proxy_->send(m::kPresetDoesNotExist, Json::array({presetTitle}));
}

Status RCSServicesCommClientSideConduit::fileAnalysisTaskHasEndedForTaskWithId(
    const std::string& taskId, const std::vector<Json>& mediaURLDictionaries, const std::vector<Json>& nonMediaURLs) {
    // Empty vectors go out as empty arrays, so null lists do not come from this sender.
    return proxy_->send(m::kFileAnalysisEnded, Json::array({taskId, Json(mediaURLDictionaries), Json(nonMediaURLs)}));
}

}  // namespace relaywick
