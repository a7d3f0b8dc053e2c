#pragma once
// Base of the client's callback receiver: it remembers the application whose
// comm server the client talks to.

#include <memory>

#include "outside/QuillonApp/QuillonApplication.hpp"

namespace relaywick {

class COMServicesProviderInternal {
public:
    explicit COMServicesProviderInternal(std::shared_ptr<outside::QuillonApp::QuillonApplication> application)
        : servicesApplication_(std::move(application)) {}
    virtual ~COMServicesProviderInternal() = default;

    // Makes a T with that application; subclasses make themselves through it.
    template <class T = COMServicesProviderInternal>
    static std::shared_ptr<T> servicesProviderForApplication(
        std::shared_ptr<outside::QuillonApp::QuillonApplication> application) {
        return std::make_shared<T>(std::move(application));
    }

    std::shared_ptr<outside::QuillonApp::QuillonApplication> servicesApplication() const {
        return servicesApplication_;
    }

private:
    std::shared_ptr<outside::QuillonApp::QuillonApplication> servicesApplication_;
};

}  // namespace relaywick
