/*
 * Serves Canon RAW answers that a test has set per URL, recording each request with its URL. A
 * queue handed out by the services then looks up frames by index and keeps a call record of its
 * own, apart from that of the services.
 */
#pragma once
// Doubles of the Canon RAW services and of a CRM decode queue.

#include "mediorb/services/CanonRawServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeCRMDecodeQueue final : public CRMDecodeQueue {
public:
    ImagesByIndex decodableFrames;
    RecordedCalls calls;

    ImageRef decodedFrameAtIndex(std::uint64_t index) override {
        return recordAndFindFrame(calls, "decodedFrameAtIndex", decodableFrames, index);
    }
};

class FakeCanonRawServices final : public CanonRawServices {
public:
    AnswerByURL<bool> loadableMovies{false};
    // The fallback is nullopt, which differs from present but empty options; a test can set either
    // for a URL.
    AnswerByURL<std::optional<AVMOptions>> metadata;
    AnswerByURL<std::shared_ptr<CRMDecodeQueue>> decodeQueues;
    // Independent of the queue's `decodableFrames`: a test that stores 3 images must also set the
    // count to 3, or the total stays 0.
    AnswerByURL<std::uint64_t> frameCounts{0};
    AnswerByURL<MediaReaderRef> readers;
    AVMOptions lastOptions;
    RecordedCalls calls;

    bool canLoadCRMFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "canLoadCRMFileAtURL", url, loadableMovies);
    }
    std::optional<AVMOptions> metadataForCRMFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "metadataForCRMFileAtURL", url, metadata);
    }
    std::shared_ptr<CRMDecodeQueue> decodeQueueForCRMFileAtURL(const URL& url) override {
        // The same queue object comes back each time a URL is asked for, so its call record grows
        // across requests.
        return recordAndAnswer(calls, "decodeQueueForCRMFileAtURL", url, decodeQueues);
    }
    std::uint64_t totalFramesInCRMFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "totalFramesInCRMFileAtURL", url, frameCounts);
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                       const AVMOptions& options) override {
        return recordAndAnswer(calls, "mediaFileReaderWithMediaVolumeAtURL", url, options,
                               lastOptions, readers);
    }
};

}  // namespace mediorb::services::testing
