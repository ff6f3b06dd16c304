// Conversion services for tests that run the driver without a window: no panel, never cancelled.
#pragma once

#include <string>

#include "core/driver.h"

namespace qm::test {

class TQuietServices : public IConversionServices {
  public:
    void ShowBusyPanel(int) override {}
    void HideBusyPanel() override {}
    void SetBusyState(const std::string&, int) override {}
    bool CancelRequested() override { return false; }
    bool ConfirmStop() override { return false; }
    void ClearCancelRequest() override {}
};

}  // namespace qm::test
