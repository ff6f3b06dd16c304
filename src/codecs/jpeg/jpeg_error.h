// The exception raised for fatal errors of the JPEG library.
#pragma once

#include "image/types.h"

namespace qm {

// Carries the library's own message text ("Unsupported JPEG data precision 12", ...).
class EImgJpegException : public EImgError {
  public:
    using EImgError::EImgError;
};

}  // namespace qm
