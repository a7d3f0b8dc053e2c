// The FFmpeg log collector: copies of the shared log, and captures that see only what
// FFmpeg logged on their own thread.

#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridgeLogger.hpp"

#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

namespace {

using mediorb::AVCFFAudioToAVAudioBridgeLogger;

TEST(AVCFFAudioToAVAudioBridgeLoggerTests, CurrentLogIsACopy) {
    auto& logger = AVCFFAudioToAVAudioBridgeLogger::sharedInstance();
    EXPECT_EQ(&logger, &AVCFFAudioToAVAudioBridgeLogger::sharedInstance());
    logger.clearLog();
    logger.appendToLog("first ");
    logger.appendToLog("second");
    const std::string before = logger.currentLog();
    logger.clearLog();
    EXPECT_EQ(before, "first second");
    EXPECT_EQ(logger.currentLog(), "");
}

TEST(AVCFFAudioToAVAudioBridgeLoggerTests, CaptureHoldsErrorsLoggedOnItsOwnThreadOnly) {
    AVCFFAudioToAVAudioBridgeLogger::Capture capture;
    av_log(nullptr, AV_LOG_ERROR, "ERROR GETTING STREAM INDEX %d\n", 7);
    av_log(nullptr, AV_LOG_DEBUG, "chatter\n");
    std::thread([] {
        AVCFFAudioToAVAudioBridgeLogger::Capture other;
        av_log(nullptr, AV_LOG_ERROR, "from elsewhere\n");
        EXPECT_EQ(other.text(), "from elsewhere\n");
    }).join();
    EXPECT_EQ(capture.text(), "ERROR GETTING STREAM INDEX 7\n");
    EXPECT_TRUE(capture.contains("error getting stream index"));
    EXPECT_TRUE(AVCFFAudioToAVAudioBridgeLogger::sharedInstance().currentLog().find("from elsewhere") != std::string::npos);
    capture.clear();
    EXPECT_FALSE(capture.contains("error"));

    // A message longer than the formatting buffer is cut, not overrun.
    const std::string longText(40000, 'x');
    av_log(nullptr, AV_LOG_ERROR, "%s", longText.c_str());
    EXPECT_EQ(capture.text().size(), 32767u);
}

}  // namespace
