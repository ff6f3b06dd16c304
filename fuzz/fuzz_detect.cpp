// Content detection on arbitrary bytes: never crashes, always restores the position, and the
// header tests agree with themselves when run from a non-zero start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "io/format_detect.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::SetBudget();
    qm::TMemoryStream s(data, size);
    const int id = qm::ImgFindStreamFormat(s);
    if (id < 0 || s.Position() != 0) std::abort();

    // The same bytes behind a 3-byte prefix, detected from position 3, give the same answer.
    std::vector<uint8_t> shifted(3, 0xA5);
    shifted.insert(shifted.end(), data, data + size);
    qm::TMemoryStream t(std::move(shifted));
    t.Seek(3);
    if (qm::ImgFindStreamFormat(t) != id || t.Position() != 3) std::abort();

    qm::ImgIsCameraRawHeader(data, size);
    return 0;
}
