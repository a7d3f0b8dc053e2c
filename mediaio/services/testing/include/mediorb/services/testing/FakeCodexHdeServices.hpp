/*
 * Answers the Codex HDE calls from data a test fills in beforehand. The three per-URL methods log
 * the call and look the URL up in their own table, while the extension list is handed back whole.
 * They share one `calls` log, where a test can check what was asked.
 */
#pragma once
// A double of the Codex HDE services.

#include "mediorb/services/CodexHdeServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeCodexHdeServices final : public CodexHdeServices {
public:
    AnswerByURL<AVMOptions> headerMetadata;
    AnswerByURL<ImageRef> posters;
    std::vector<std::string> extensions{"ARX"};
    AnswerByURL<MediaReaderRef> readers;
    RecordedCalls calls;

    AVMOptions fileHeaderMetadataForARXFileAtURL(const URL& arxFile) override {
        return recordAndAnswer(calls, "fileHeaderMetadataForARXFileAtURL", arxFile, headerMetadata);
    }
    ImageRef posterImageForRawARXFileAtURL(const URL& arxFile) override {
        return recordAndAnswer(calls, "posterImageForRawARXFileAtURL", arxFile, posters);
    }
    std::vector<std::string> validImageFilesExtensions() override {
        calls.record("validImageFilesExtensions");
        return extensions;
    }
    // The options are neither logged nor kept, so the answer depends on the URL alone.
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url, const AVMOptions&) override {
        return recordAndAnswer(calls, "mediaFileReaderWithMediaVolumeAtURL", url, readers);
    }
};

}  // namespace mediorb::services::testing
