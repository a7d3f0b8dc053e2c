#pragma once
// The common base of every converter: a cancel flag, the fraction of the work done and
// the delegate that hears of progress. An asset converter is the delegate of its track
// converters, the daemon the delegate of the asset converters it starts.
//
// Progress is a fraction from 0.0 to 1.0, never a percentage; receivers multiply by 100
// themselves. The delegate is held weakly and looked up afresh at every report, so a
// delegate that goes away while a conversion runs simply stops hearing of it. Reports
// arrive on whatever queue the converter works on.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCMediaConverter;

class AVCMediaConverterDelegate {
public:
    virtual ~AVCMediaConverterDelegate() = default;
    // The converter's fraction done has changed to percentComplete (0.0 to 1.0).
    virtual void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) = 0;
    // All work of the converter has ended; no error means success.
    virtual void conversionTasksEndedForConverter(AVCMediaConverter& converter,
                                                  const std::optional<outside::foundation::Error>& conversionError) = 0;
};

class AVCMediaConverter {
public:
    AVCMediaConverter() = default;
    virtual ~AVCMediaConverter() = default;
    AVCMediaConverter(const AVCMediaConverter&) = delete;
    AVCMediaConverter& operator=(const AVCMediaConverter&) = delete;

    // Set by whoever cancels the conversion.
    bool canceled() const { return canceled_.load(); }
    void setCanceled(bool canceled) { canceled_.store(canceled); }

    // Only stores the fraction, kept within 0.0 and 1.0 (anything that is not a number
    // reads 0.0); telling the delegate is reportPercentComplete's work.
    float percentComplete() const { return percentComplete_.load(); }
    void setPercentComplete(float percentComplete);

    std::shared_ptr<AVCMediaConverterDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

protected:
    // Stores the fraction, then tells the delegate, when there still is one, the value
    // as stored.
    void reportPercentComplete(float percentComplete);

private:
    std::atomic<bool> canceled_{false};
    std::atomic<float> percentComplete_{0.0f};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<AVCMediaConverterDelegate> delegate_;
};

// A converter that adds nothing of its own.
class AVCUniversalMediaConverter : public AVCMediaConverter {};

}  // namespace mediorb
