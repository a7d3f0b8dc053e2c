#pragma once
// The application object of the running process. Each program of the suite makes
// one instance of its own class at start and registers it with setShared();
// libraries ask shared() for the class (through dynamic_cast, so subclasses
// count) and for the platform id that keeps the programs' files apart.

#include <cstdint>
#include <memory>

namespace outside::QuillonApp {

class QuillonApplication {
public:
    explicit QuillonApplication(std::int64_t platformId);
    virtual ~QuillonApplication();
    QuillonApplication(const QuillonApplication&) = delete;
    QuillonApplication& operator=(const QuillonApplication&) = delete;

    std::int64_t platformId() const { return platformId_; }

    // The registered application object of the process, or null before one is set.
    static std::shared_ptr<QuillonApplication> shared();
    // Registers (or, with null, clears) the application object; any thread.
    static void setShared(std::shared_ptr<QuillonApplication> application);

private:
    std::int64_t platformId_;
};

// The programs of the suite and their siblings. Each has a fixed platform id;
// the second constructor lets a test give another one.
#define OUTSIDE_QUILLON_APPLICATION_CLASS(Name, DefaultId)                         \
    class Name : public QuillonApplication {                                       \
    public:                                                                        \
        static constexpr std::int64_t kDefaultPlatformId = DefaultId;              \
        Name() : QuillonApplication(kDefaultPlatformId) {}                         \
        explicit Name(std::int64_t platformId) : QuillonApplication(platformId) {} \
    };

OUTSIDE_QUILLON_APPLICATION_CLASS(CopyhavenApplication, 1)
OUTSIDE_QUILLON_APPLICATION_CLASS(ClipwardenApplication, 2)
OUTSIDE_QUILLON_APPLICATION_CLASS(TapewellApplication, 3)
OUTSIDE_QUILLON_APPLICATION_CLASS(TapeholdLTFSApplication, 4)
OUTSIDE_QUILLON_APPLICATION_CLASS(ReelforgeApplication, 5)
OUTSIDE_QUILLON_APPLICATION_CLASS(SumwiseApplication, 6)

#undef OUTSIDE_QUILLON_APPLICATION_CLASS

}  // namespace outside::QuillonApp
