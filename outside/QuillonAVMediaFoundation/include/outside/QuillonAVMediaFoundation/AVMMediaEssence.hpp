#pragma once
// Essences: attribute records of one stream (what a reader delivers, what a writer is to
// produce). They are copied whole, compared, and travel inside tasks as keyed-archive
// objects of outside/foundation: a map with "$class" (the essence's class name) and the
// keys of each class, base class keys first.
//
// Subclasses (here and in the reader families) override
// - archiveClassName(), makeEmpty(), copyAttributesInto(), encodeWithCoder() and
//   initWithCoder(), each calling its base class first;
// - isEqual() and updateUninitializedAttributesToMatchEssence() where they add state;
// and register their class once with AVMMediaEssenceRegistry so that archives naming it
// can be decoded.
//
// Attributes are read and written under the essence's own lock, so one essence can be
// shared between queues.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace outside::QuillonAVMediaFoundation {

inline constexpr const char* kAVMMediaEssenceErrorDomain = "AVMMediaEssence";
inline constexpr std::int64_t kAVMMediaEssenceUnknownClassError = 1;   // class not registered or not allowed
inline constexpr std::int64_t kAVMMediaEssenceMalformedError = 2;      // a key holds the wrong kind of value

class AVMMediaEssence {
public:
    static constexpr const char* kClassName = "AVMMediaEssence";

    AVMMediaEssence() = default;
    virtual ~AVMMediaEssence() = default;
    AVMMediaEssence(const AVMMediaEssence&) = delete;
    AVMMediaEssence& operator=(const AVMMediaEssence&) = delete;

    // A new essence of this class with its defaults.
    static std::shared_ptr<AVMMediaEssence> mediaEssence();

    virtual std::string archiveClassName() const { return kClassName; }
    virtual AVMMediaType mediaType() const { return kAVMMediaTypeUnknown; }

    // The format of the stream: a codec or pixel-format code of the family that made the
    // essence; kAVMUnsetInteger when not known.
    std::int64_t formatId() const;
    void setFormatId(std::int64_t formatId);
    // Which reader family or source kind delivered it (the family's own numbering); 0 = none.
    std::int64_t mediaSource() const;
    void setMediaSource(std::int64_t mediaSource);

    // A new essence of the same class with the same attributes.
    std::shared_ptr<AVMMediaEssence> copy() const;

    // Same class and same attributes.
    virtual bool isEqual(const AVMMediaEssence& other) const;
    // Takes every attribute of other that is set while this one's is not.
    virtual void updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other);

    // Keyed archiving. encodeWithCoder writes this class's keys into an archive object;
    // initWithCoder reads them back (absent keys keep their defaults, a key of the wrong
    // kind is an error).
    virtual void encodeWithCoder(nlohmann::json& archive) const;
    virtual foundation::Status initWithCoder(const nlohmann::json& archive);

    // The archive object of this essence ({"$class": ..., keys...}).
    nlohmann::json archiveObject() const;
    std::vector<std::uint8_t> archivedData() const;
    // An essence from an archive object nested in some other archive: its class must be in
    // allowedClasses and registered.
    static foundation::Result<std::shared_ptr<AVMMediaEssence>> essenceFromArchiveObject(
        const nlohmann::json& object, const std::set<std::string>& allowedClasses);
    // An essence from archived data whose root is of rootClass.
    static foundation::Result<std::shared_ptr<AVMMediaEssence>> unarchiveEssence(
        std::span<const std::uint8_t> data, const std::string& rootClass, const foundation::ArchiveLimits& limits = {});

protected:
    virtual std::shared_ptr<AVMMediaEssence> makeEmpty() const;
    // Copies this class's attributes into target (a fresh essence of the same class).
    virtual void copyAttributesInto(AVMMediaEssence& target) const;
    std::unique_lock<std::mutex> lockAttributes() const { return std::unique_lock<std::mutex>(mutex_); }
    // One attribute read or written under the lock.
    template <class T>
    T lockedValue(const T& field) const {
        auto guard = lockAttributes();
        return field;
    }
    template <class T, class U>
    void setLockedValue(T& field, U&& value) {
        auto guard = lockAttributes();
        field = std::forward<U>(value);
    }

private:
    mutable std::mutex mutex_;
    std::int64_t formatId_ = kAVMUnsetInteger;
    std::int64_t mediaSource_ = 0;
};

// Class names to factories, for decoding archives. The essences of this library are
// registered from the start.
class AVMMediaEssenceRegistry {
public:
    using Factory = std::function<std::shared_ptr<AVMMediaEssence>()>;
    static void registerEssenceClass(const std::string& className, Factory factory);
    static std::shared_ptr<AVMMediaEssence> makeEssence(const std::string& className);
    static std::set<std::string> registeredClassNames();
};

// Helpers for the archive code of essence classes.
namespace AVMEssenceCoding {
// Reads an optional key of the given kind; absent leaves value alone, a wrong kind fails.
foundation::Status readInteger(const nlohmann::json& archive, const char* key, std::int64_t& value);
foundation::Status readUnsigned(const nlohmann::json& archive, const char* key, std::uint64_t& value);
foundation::Status readDouble(const nlohmann::json& archive, const char* key, double& value);
foundation::Status readBool(const nlohmann::json& archive, const char* key, bool& value);
foundation::Status readString(const nlohmann::json& archive, const char* key, std::string& value);
// Arrays of numbers: a size as [width, height], a rate as [frames, realSeconds, nominalSeconds].
foundation::Status readDoubles(const nlohmann::json& archive, const char* key, std::size_t count,
                               std::vector<double>& values, bool& present);
foundation::Status readUnsigneds(const nlohmann::json& archive, const char* key, std::size_t count,
                                 std::vector<std::uint64_t>& values, bool& present);
foundation::Error malformed(const char* key);
// Structured values: a size as [width, height], a rate as [frames, realSeconds,
// nominalSeconds], a time as [value, timescale, flags, epoch], a range as [start, duration].
nlohmann::json encodeSize(const AVMSize& size);
nlohmann::json encodeFramesPerSeconds(const AVMFramesPerSeconds& fps);
nlohmann::json encodeTime(const AVMTime& time);
nlohmann::json encodeTimeRange(const AVMMediaTimeRange& range);
foundation::Status readSize(const nlohmann::json& archive, const char* key, AVMSize& value);
foundation::Status readFramesPerSeconds(const nlohmann::json& archive, const char* key, AVMFramesPerSeconds& value);
foundation::Status readTime(const nlohmann::json& archive, const char* key, AVMTime& value);
foundation::Status readTimeRange(const nlohmann::json& archive, const char* key, AVMMediaTimeRange& value);
}  // namespace AVMEssenceCoding

}  // namespace outside::QuillonAVMediaFoundation
