// A memory stream that accepts only Limit bytes in total: writers meeting a full disk.
#pragma once

#include <algorithm>
#include <cstdint>

#include "io/stream.h"

namespace qm {

class TShortStream final : public TImgStream {
  public:
    explicit TShortStream(int64_t limit) : limit_(limit) {}
    int64_t Read(void* b, int64_t n) override { return inner_.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override {
        int64_t room = std::max<int64_t>(0, limit_ - inner_.Position());
        return inner_.Write(b, std::min(n, room));
    }
    bool Seek(int64_t pos) override { return inner_.Seek(pos); }
    int64_t Position() const override { return inner_.Position(); }
    int64_t Size() const override { return inner_.Size(); }
    bool Truncate(int64_t size) override { return inner_.Truncate(size); }
    TMemoryStream inner_;  // what was accepted

  private:
    int64_t limit_;
};

}  // namespace qm
