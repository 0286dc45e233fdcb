#pragma once

#include "app/model/services/UpdateServices.h"

#include <functional>

namespace vorlith::testing {

// Keeps the busy check the model handed over.
class FakeUpdateInstaller final : public UpdateInstallerService {
public:
    void setIsBusy(std::function<bool()> check) override { isBusy = std::move(check); }
    std::function<bool()> isBusy;
};

}  // namespace vorlith::testing
