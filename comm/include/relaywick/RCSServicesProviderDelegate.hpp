#pragma once
// What a client application hears from the transcoder services. Every message
// is a notice without a result; the defaults ignore it. File URLs arrive as
// their paths.

#include <cstdint>
#include <string>
#include <vector>

#include "relaywick/ArchiveSupport.hpp"

namespace relaywick {

class RCSServicesProviderDelegate {
public:
    virtual ~RCSServicesProviderDelegate() = default;

    virtual void fileAtURLHasBeenAnalyzedForVideoContent(const std::string& /*filePath*/, bool /*hasVideoContent*/) {}
    virtual void transcodeCompletionPercentageUpdatedForVideoFileAtURL(const std::string& /*filePath*/,
                                                                       double /*completionPercentage*/) {}
    virtual void transcodeCompletionPercentageUpdatedForTranscodeTaskWithId(const std::string& /*taskId*/,
                                                                            double /*completionPercentage*/) {}
    virtual void transcodingHasEndedForTaskWithId(const std::string& /*taskId*/, std::int64_t /*status*/,
                                                  const std::vector<std::string>& /*outputPaths*/) {}
    virtual void transcodeHasEndedForVideoFileAtURL(const std::string& /*filePath*/, std::int64_t /*status*/,
                                                    const std::string& /*outputPath*/) {}
    virtual void transcodeStatusChangedForVideoFileAtURL(const std::string& /*filePath*/, std::int64_t /*newStatus*/) {}
    virtual void transcodeStatusChangedForTranscodeTaskWithId(const std::string& /*taskId*/,
                                                              std::int64_t /*newStatus*/) {}
    virtual void presetWithTitleIsNotValid(const std::string& /*presetTitle*/) {}
    virtual void fileAnalysisWithIdHasCompleted(const std::string& /*analysisId*/,
                                                const std::vector<Json>& /*videoContentDictionaries*/,
                                                const std::vector<Json>& /*urlsWithoutVideoContent*/) {}
    virtual void commServerCanNoLongerBeReached() {}
};

}  // namespace relaywick
