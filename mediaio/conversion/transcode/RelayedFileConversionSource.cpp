#include "conversion/transcode/RelayedFileConversionSource.hpp"

#include <utility>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "relaywick/ArchiveSupport.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
using json = nlohmann::json;

void RelayedFileConversionSource::registerArchiveClassesWithCommunicationServices() {
    for (const auto& name : QAVFileConversionSource::archiveClassNames()) relaywick::registerArchivableClass(name);
    for (const auto& name : AVCAudioConversionOptions::archiveClassNames()) relaywick::registerArchivableClass(name);
}

fnd::Result<std::shared_ptr<RelayedFileConversionSource>> RelayedFileConversionSource::sourceWithRelayedSource(
    std::shared_ptr<relaywick::RCSFileConversionSource> relayed) {
    if (!relayed) {
        return fnd::Error::make(kFileConversionSourceErrorDomain, kFileConversionSourceMalformedError,
                                "There is no conversion source");
    }
    auto source = std::make_shared<RelayedFileConversionSource>();
    const json detail = relayed->mediaFileDetail();
    if (!detail.is_null()) {
        auto read = HDFMediaFileDetail::fromArchiveObject(detail);
        if (!read) return read.error();
        source->mediaFileDetail_ = std::move(*read);
    }
    auto video = QAVFileConversionSource::essenceFromArchiveObject(relayed->videoMediaEssence(), "sourceVideoMediaEssence", true);
    if (!video) return video.error();
    source->videoMediaEssence_ = std::move(*video);
    auto audio = QAVFileConversionSource::essenceFromArchiveObject(relayed->audioMediaEssence(), "sourceAudioMediaEssence", false);
    if (!audio) return audio.error();
    source->audioMediaEssence_ = std::move(*audio);
    source->relayed_ = std::move(relayed);
    return source;
}

HDFMediaFileDetailPtr RelayedFileConversionSource::mediaFileDetail() const {
    std::lock_guard lock(mutex_);
    return mediaFileDetail_;
}

void RelayedFileConversionSource::setMediaFileDetail(HDFMediaFileDetailPtr detail) {
    std::lock_guard lock(mutex_);
    mediaFileDetail_ = detail ? detail->copy() : nullptr;
    relayed_->setMediaFileDetail(mediaFileDetail_ ? mediaFileDetail_->archiveObject() : json(nullptr));
}

FileConversionSource::EssencePtr RelayedFileConversionSource::videoMediaEssence() const {
    std::lock_guard lock(mutex_);
    return videoMediaEssence_;
}

void RelayedFileConversionSource::setVideoMediaEssence(EssencePtr essence) {
    std::lock_guard lock(mutex_);
    relayed_->setVideoMediaEssence(essence ? essence->archiveObject() : json(nullptr));
    videoMediaEssence_ = std::move(essence);
}

FileConversionSource::EssencePtr RelayedFileConversionSource::audioMediaEssence() const {
    std::lock_guard lock(mutex_);
    return audioMediaEssence_;
}

void RelayedFileConversionSource::setAudioMediaEssence(EssencePtr essence) {
    std::lock_guard lock(mutex_);
    relayed_->setAudioMediaEssence(essence ? essence->archiveObject() : json(nullptr));
    audioMediaEssence_ = std::move(essence);
}

}  // namespace mediorb
